// The virtual HID client on the Linux layer: one uinput device per open,
// able to carry every key a report can name.
#include "../support/fakekernel.h"
#include "../support/inputtestsupport.h"

#include "platform/hidlayer.h"
#include "platform/inputcodes.h"

#include <gtest/gtest.h>

using fakekernel::Event;
using fakekernel::Kernel;

namespace {

// The kernel member is built before SetUp and destroyed after TearDown, so the Linux layer has the
// fake kernel under it from its creation to its removal.
class UinputHid : public ::testing::Test
{
protected:
    void SetUp() override { platform::setHidLayer(platform::makeLinuxHidLayer()); }
    void TearDown() override { platform::setHidLayer(nullptr); }

    // Passes on the result of vhid_client_open while keeping what the open prints out of the
    // test's output. The capture has to end whether or not the open worked, so the result is held
    // in a variable first.
    int open(pvmulti_client client)
    {
        testing::internal::CaptureStdout();
        const int opened = vhid_client_open(client);
        testing::internal::GetCapturedStdout();
        return opened;
    }

    Kernel kernel;
};

TEST_F(UinputHid, EachOpenMakesOneDeviceThatCarriesEveryKeyOfAReport)
{
    pvmulti_client client = vhid_client_new();
    ASSERT_EQ(open(client), 1);
    EXPECT_EQ(kernel.uinputCreates(), 1);
    EXPECT_EQ(kernel.uinputDestroys(), 0);
    const auto devices = kernel.uinputs();
    ASSERT_EQ(devices.size(), 1u);
    const fakekernel::Uinput &d = devices[0];
    EXPECT_EQ(d.id.vendor, platform::kVirtualHidVendorId);
    EXPECT_EQ(d.id.product, platform::kVirtualHidProductId);
    const std::set<int> &keys = d.codes.at(EV_KEY);
    // Walks all 256 values a key byte can hold. A usage with code 0 has no key and is passed over.
    // The other codes must be declared when the device is made, since uinput drops events of
    // undeclared codes.
    for (int usage = 0; usage < 256; ++usage) {
        const int code = platform::evdevFromHidUsage(uint8_t(usage));
        EXPECT_TRUE(!code || keys.count(code)) << "usage " << usage;
    }
    // The loop above accepts a usage that the table leaves without a code, so these keys are named
    // outright, along with three mouse buttons.
    for (int code : {KEY_A, KEY_LEFTMETA, KEY_MUTE, KEY_VOLUMEUP, KEY_F24, KEY_HENKAN, KEY_KATAKANAHIRAGANA,
                     KEY_PLAYPAUSE, KEY_CALC, BTN_LEFT, BTN_SIDE, BTN_EXTRA})
        EXPECT_TRUE(keys.count(code)) << "code " << code;
    EXPECT_EQ(d.codes.at(EV_REL), (std::set<int>{REL_X, REL_Y, REL_WHEEL}));

    // A key beyond the letters and digits arrives as itself.
    uint8_t mute[6] = {0x7F};
    ASSERT_EQ(vhid_send_keyboard(client, 0, mute), 1);
    // The empty report lets Mute go: the release event comes from the key's absence after the
    // report that held it.
    uint8_t none[6] = {};
    ASSERT_EQ(vhid_send_keyboard(client, 0, none), 1);
    EXPECT_EQ(fakekernel::only(kernel.uinputEvents(0, 4), EV_KEY),
              (std::vector<Event>{{EV_KEY, KEY_MUTE, 1}, {EV_KEY, KEY_MUTE, 0}}));

    // Closing destroys the device but leaves the client usable for another open. Both counts are
    // running totals, hence 2 and 2 at the end.
    vhid_client_close(client);
    EXPECT_EQ(kernel.uinputDestroys(), 1);
    ASSERT_EQ(open(client), 1); // a second open: one more device
    EXPECT_EQ(kernel.uinputCreates(), 2);
    vhid_client_close(client);
    EXPECT_EQ(kernel.uinputDestroys(), 2);
    vhid_client_delete(client);
}

} // namespace
