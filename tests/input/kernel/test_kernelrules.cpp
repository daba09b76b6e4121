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

// What any file of a node writes reaches the device, also while another file
// of the same node holds the grab: the grab is held by the node's handle,
// which every file of it writes through. An X server still sets the LEDs of
// a keyboard the filter holds.
TEST(KernelRules, WritesOfEveryFileOfANodeReachTheDeviceWhileItIsGrabbed)
{
    Kernel kernel;
    const int node = kernel.plug(DeviceSpec::keyboard());
    const std::string path = "/dev/input/event" + std::to_string(node);
    const int holder = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int other = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_GE(other, 0);
    const auto setLed = [](int fd, uint16_t led, int value) {
        const input_event events[] = {{{}, EV_LED, led, value}, {{}, EV_SYN, SYN_REPORT, 0}};
        return ::write(fd, events, sizeof events) == ssize_t(sizeof events);
    };
    ASSERT_EQ(::ioctl(holder, EVIOCGRAB, 1), 0);
    EXPECT_TRUE(setLed(other, LED_CAPSL, 1));
    kernel.writeFromSystem(node, {{EV_LED, LED_SCROLLL, 1}, {EV_SYN, SYN_REPORT, 0}});
    EXPECT_TRUE(setLed(holder, LED_NUML, 1));
    EXPECT_TRUE(kernel.ledOn(node, LED_CAPSL));
    EXPECT_TRUE(kernel.ledOn(node, LED_SCROLLL));
    EXPECT_TRUE(kernel.ledOn(node, LED_NUML));
    EXPECT_EQ(kernel.writtenTo(node, 3, 0),
              (std::vector<Event>{{EV_LED, LED_CAPSL, 1}, {EV_LED, LED_SCROLLL, 1}, {EV_LED, LED_NUML, 1}}));

    ASSERT_EQ(::ioctl(holder, EVIOCGRAB, 0), 0);
    EXPECT_TRUE(setLed(other, LED_CAPSL, 0));
    EXPECT_FALSE(kernel.ledOn(node, LED_CAPSL));
    ::close(holder);
    ::close(other);
}

} // namespace
