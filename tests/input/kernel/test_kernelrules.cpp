// Rules of the fake kernel that the backends' tests lean on, checked against
// what the kernel does.
#include "../support/fakekernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

using fakekernel::DeviceSpec;
using fakekernel::Event;
using fakekernel::Kernel;

namespace {

// Events written to a node while another file holds its grab never reach
// the device: an X server cannot set the LEDs of a keyboard the filter holds.
TEST(KernelRules, WhileANodeIsGrabbedOnlyTheGrabbingFileSetsItsLeds)
{
    Kernel kernel;
    const int node = kernel.plug(DeviceSpec::keyboard());
    const std::string path = "/dev/input/event" + std::to_string(node);
    const int holder = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int other = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_GE(other, 0);
    const auto setLed = [](int fd, uint16_t led) {
        const input_event events[] = {{{}, EV_LED, led, 1}, {{}, EV_SYN, SYN_REPORT, 0}};
        return ::write(fd, events, sizeof events) == ssize_t(sizeof events);
    };
    ASSERT_EQ(::ioctl(holder, EVIOCGRAB, 1), 0);
    EXPECT_TRUE(setLed(other, LED_CAPSL)); // the write itself succeeds
    kernel.writeFromSystem(node, {{EV_LED, LED_SCROLLL, 1}, {EV_SYN, SYN_REPORT, 0}});
    EXPECT_FALSE(kernel.ledOn(node, LED_CAPSL));
    EXPECT_FALSE(kernel.ledOn(node, LED_SCROLLL));
    EXPECT_TRUE(setLed(holder, LED_NUML));
    EXPECT_TRUE(kernel.ledOn(node, LED_NUML));
    EXPECT_EQ(kernel.writtenTo(node, 1, 0), (std::vector<Event>{{EV_LED, LED_NUML, 1}}));

    ASSERT_EQ(::ioctl(holder, EVIOCGRAB, 0), 0); // without a grab, anyone's
    EXPECT_TRUE(setLed(other, LED_CAPSL));
    EXPECT_TRUE(kernel.ledOn(node, LED_CAPSL));
    ::close(holder);
    ::close(other);
}

} // namespace
