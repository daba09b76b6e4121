/*
 * Checks the virtual HID client from opening to the bytes it writes, and the platform code that
 * turns such reports and key codes into Linux input events. The client tests install a recording
 * layer first, open a client against it, and then compare return values, printed messages and
 * recorded reports. The installed layer is process-wide state, so the fixture takes it out again
 * after the client is closed. The decoder and key code tests need no layer and call the platform
 * functions directly.
 */
#include "../support/inputtestsupport.h"

#include "platform/inputcodes.h"
#include "platform/virtualhidreport.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

using platform::RecordingHidLayer;

namespace {

// One way an open can go: setup fills an empty layer with devices or failures, and the test
// compares the result and looks for the printed text.
struct OpenCase
{
    const char *name;
    std::function<void(RecordingHidLayer &)> setup;
    int result;
    const char *printed; // must appear on standard output
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class VhidOpen : public ::testing::TestWithParam<OpenCase>
{
};

TEST_P(VhidOpen, OpensOnlyOurDeviceAndSaysWhy)
{
    // The layer starts without a device, so the case alone decides what the client finds.
    auto layer = inputtest::installRecordingHid(false);
    GetParam().setup(*layer);
    pvmulti_client client = vhid_client_new();
    testing::internal::CaptureStdout();
    const int opened = vhid_client_open(client);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, GetParam().result);
    EXPECT_NE(out.find(GetParam().printed), std::string::npos) << out;
    if (!opened) {
        // A failed open must leave nothing behind. In "buffersRefused" the first collection is in
        // order and the second refuses, so a handle already taken for the first has to be given
        // back too.
        EXPECT_EQ(client->control, 0);
        EXPECT_EQ(client->message, 0);
        EXPECT_EQ(layer->openHandles(), 0);
    } else {
        // One handle for the control collection and one for the message collection.
        EXPECT_EQ(layer->openHandles(), 2);
    }
    vhid_client_close(client); // harmless also after a failed open
    EXPECT_EQ(layer->openHandles(), 0);
    vhid_client_delete(client);
}

// Sets the fields the client's search can go by; the failure switches keep their defaults until a
// case turns one on.
RecordingHidLayer::Device dev(const char *path, uint16_t vid, uint16_t pid, uint16_t page, uint16_t usage)
{
    RecordingHidLayer::Device d;
    d.path = path;
    d.vendorId = vid;
    d.productId = pid;
    d.usagePage = page;
    d.usage = usage;
    return d;
}

// A match needs vendor 0x1F, product 0xBA1C and usage page 0xFF00, with usage 1 for the control
// collection and 2 for the message collection. The refusing cases each depart from that in one
// respect, so the printed text can be tied to one cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, VhidOpen,
    ::testing::Values(
        OpenCase{"found", [](RecordingHidLayer &l) { l.addVirtualDevice(); }, 1, "Success: Found my device.. \n"},
        OpenCase{"absent", [](RecordingHidLayer &) {}, 0, "Failure: Could not find our HID device \n"},
        OpenCase{"otherVendor",
                 [](RecordingHidLayer &l) {
                     // Both collections are present and only the vendor differs.
                     l.addDevice(dev("a", 0x1234, 0xBA1C, 0xFF00, 1));
                     l.addDevice(dev("b", 0x1234, 0xBA1C, 0xFF00, 2));
                 },
                 0, "\n....looking for our HID device (with UP=0xff00 and Usage=0x1)\n"},
        OpenCase{"noMessageCollection", [](RecordingHidLayer &l) { l.addDevice(dev("a", 0x1F, 0xBA1C, 0xFF00, 1)); },
                 0, "Usage=0x2"},
        OpenCase{"wrongUsagePage",
                 [](RecordingHidLayer &l) {
                     // Vendor, product and usages fit here; only the usage page is wrong.
                     l.addDevice(dev("a", 0x1F, 0xBA1C, 0x0001, 1));
                     l.addDevice(dev("b", 0x1F, 0xBA1C, 0x0001, 2));
                 },
                 0, "Failure: Could not find our HID device"},
        OpenCase{"openRefused",
                 [](RecordingHidLayer &l) {
                     auto d = dev("a", 0x1F, 0xBA1C, 0xFF00, 1);
                     d.openFails = true;
                     l.addDevice(d);
                 },
                 0, "Error: CreateFile failed: 13\n"},
        OpenCase{"buffersRefused",
                 [](RecordingHidLayer &l) {
                     l.addDevice(dev("a", 0x1F, 0xBA1C, 0xFF00, 1));
                     // The refusal sits on the second collection, so the open fails after the
                     // first one has already matched.
                     auto d = dev("b", 0x1F, 0xBA1C, 0xFF00, 2);
                     d.setBuffersFails = true;
                     l.addDevice(d);
                 },
                 0, "failed HidD_SetNumInputBuffers 22\n"},
        OpenCase{"listFails", [](RecordingHidLayer &l) { l.setEnumerateFails(true); }, 0,
                 "SetupDiGetClassDevs failed: 5\n"}),
    [](const ::testing::TestParamInfo<OpenCase> &info) { return info.param.name; });

// Gives each test an opened client on a fresh recording layer that holds one virtual device.
class VhidReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        layer = inputtest::installRecordingHid();
        client = vhid_client_new();
        ASSERT_EQ(vhid_client_open(client), 1);
    }
    void TearDown() override
    {
        vhid_client_close(client);
        vhid_client_delete(client);
        // Comes last because closing the client still goes through the layer.
        platform::setHidLayer(nullptr);
    }
    std::shared_ptr<RecordingHidLayer> layer;
    pvmulti_client client = nullptr;
};

TEST_F(VhidReports, BytesOfEachReportAndWhatTheBufferKeeps)
{
    const uint8_t keys[6] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    // The three sends share one buffer inside the client. Their order matters, since the checks
    // below look for bytes that an earlier report left in it.
    ASSERT_EQ(vhid_send_keyboard(client, 0x02, keys), 1);
    ASSERT_EQ(vhid_send_mouse(client, 0x01, 5, uint8_t(-3), 1), 1);
    const uint8_t none[6] = {};
    ASSERT_EQ(vhid_send_keyboard(client, 0, none), 1);

    const auto reports = layer->reports();
    ASSERT_EQ(reports.size(), 3u);
    for (const auto &r : reports)
        EXPECT_EQ(r.path, "vhid/control"); // every report goes to the control collection
    const auto &k = reports[0].bytes;
    // Byte 1 counts the bytes that follow: 2 to 10 make 9 here, and 2 to 6 make 5 for the mouse.
    // Byte 3 holds the modifiers, and the six usages fill bytes 5 to 10.
    EXPECT_EQ((std::vector<int>{k[0], k[1], k[2], k[3], k[5], k[10]}), (std::vector<int>{0x40, 9, 7, 2, 4, 9}));
    const auto &m = reports[1].bytes;
    // The movement of -3 travels as an unsigned byte: 256 - 3 = 253, which is 0xFD.
    EXPECT_EQ((std::vector<int>{m[0], m[1], m[2], m[3], m[4], m[5], m[6]}),
              (std::vector<int>{0x40, 5, 4, 1, 5, 0xFD, 1}));
    // The mouse report leaves the key usages in bytes 7 to 10.
    EXPECT_EQ((std::vector<int>{m[7], m[8], m[9], m[10]}), (std::vector<int>{6, 7, 8, 9}));
    // The keyboard report leaves the mouse's X movement in the reserved byte.
    EXPECT_EQ(reports[2].bytes[4], 5);
}

TEST_F(VhidReports, WritesFailAfterCloseAndWhenTheDeviceRefuses)
{
    layer->setWriteFails(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vhid_send_mouse(client, 0, 0, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed WriteFile 5\n");
    // Writing works again from here, so the next failure can only come from the closed client. Its
    // message ends in 9 where the refused write gave 5.
    layer->setWriteFails(false);
    vhid_client_close(client);
    testing::internal::CaptureStdout();
    const uint8_t none[6] = {};
    EXPECT_EQ(vhid_send_keyboard(client, 0, none), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed WriteFile 9\n");
}

TEST(VhidDevice, TheFirstMatchingDeviceIsUsed)
{
    auto layer = inputtest::installRecordingHid(false);
    layer->addVirtualDevice("first");
    layer->addVirtualDevice("second");
    pvmulti_client client = vhid_client_new();
    testing::internal::CaptureStdout();
    ASSERT_EQ(vhid_client_open(client), 1);
    // Ends the capture and drops the text; what follows prints to the real output again.
    testing::internal::GetCapturedStdout();
    const uint8_t none[6] = {};
    vhid_send_keyboard(client, 0, none);
    EXPECT_EQ(layer->reports().at(0).path, "first/control");
    vhid_client_close(client);
    vhid_client_delete(client);
    platform::setHidLayer(nullptr);
}

// The Linux device replays reports as the change of state they describe.
TEST(VirtualHidReportDecoder, ReportsBecomeKeyAndButtonEvents)
{
    using E = platform::InputEventOut;
    // The decoder remembers which keys and buttons are down, so the calls below build on each
    // other and cannot be reordered.
    platform::VirtualHidReportDecoder decoder;
    const auto decode = [&](std::vector<uint8_t> bytes) {
        // Pads the short lists with zeros to the full 65 bytes, so bytes a row leaves out mean
        // "not pressed" or "no movement".
        bytes.resize(65);
        return decoder.decode(bytes.data(), bytes.size());
    };
    // Modifier bit 0x01 becomes left Ctrl and usage 0x06 becomes C. Modifiers come before keys,
    // and one SYN_REPORT closes the group.
    EXPECT_EQ(decode({0x40, 9, 7, 0x01, 0, 0x06}),
              (std::vector<E>{{EV_KEY, KEY_LEFTCTRL, 1}, {EV_KEY, KEY_C, 1}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(decode({0x40, 9, 7, 0x01, 0, 0}), (std::vector<E>{{EV_KEY, KEY_C, 0}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(decode({0x40, 9, 7, 0x01, 0, 0}), std::vector<E>{}); // nothing changed
    EXPECT_EQ(decode({0x40, 9, 7, 0, 0, 0}), (std::vector<E>{{EV_KEY, KEY_LEFTCTRL, 0}, {EV_SYN, SYN_REPORT, 0}}));
    // A modifier pressed as a key and released with its bit kept stays down.
    EXPECT_EQ(decode({0x40, 9, 7, 0x02, 0, 0xE1}), (std::vector<E>{{EV_KEY, KEY_LEFTSHIFT, 1}, {EV_SYN, SYN_REPORT, 0}}));
    // The usage is gone but modifier bit 0x02 still holds Shift down, so there is no release until
    // the bit clears too.
    EXPECT_EQ(decode({0x40, 9, 7, 0x02, 0, 0}), std::vector<E>{});
    EXPECT_EQ(decode({0x40, 9, 7, 0, 0, 0}), (std::vector<E>{{EV_KEY, KEY_LEFTSHIFT, 0}, {EV_SYN, SYN_REPORT, 0}}));
    // Bytes 5 and 6 are signed: 0xFF is -1 for both Y and the wheel. Button bit 0x02 is the right
    // button.
    EXPECT_EQ(decode({0x40, 5, 4, 0x02, 3, 0xFF, 0xFF}),
              (std::vector<E>{{EV_KEY, BTN_RIGHT, 1}, {EV_REL, REL_X, 3}, {EV_REL, REL_Y, -1},
                              {EV_REL, REL_WHEEL, -1}, {EV_SYN, SYN_REPORT, 0}}));
    // Bit 0x02 cleared and bit 0x08 set give a release and a press in one group. Zero movement
    // produces no EV_REL events.
    EXPECT_EQ(decode({0x40, 5, 4, 0x08, 0, 0, 0}),
              (std::vector<E>{{EV_KEY, BTN_RIGHT, 0}, {EV_KEY, BTN_EXTRA, 1}, {EV_SYN, SYN_REPORT, 0}}));
    // With a first byte other than 0x40 the report is ignored whole: the left button is not
    // pressed, and the extra button held from before is not released.
    EXPECT_EQ(decode({0x41, 5, 4, 0x01}), std::vector<E>{});
}

TEST(InputCodes, ScanCodesOfKeysTheKeyMapsName)
{
    struct Row
    {
        int evdev;
        uint16_t scan;
        bool extended;
    };
    // Some keys share a code and differ only in the extended flag: 77 is the right arrow with it
    // and keypad 6 without, 69 is Num Lock with it and Pause without.
    const Row rows[] = {{KEY_A, 30, false},       {KEY_RIGHT, 77, true},    {KEY_KP6, 77, false},
                        {KEY_LEFTMETA, 91, true}, {KEY_KPENTER, 28, true},  {KEY_F12, 88, false},
                        {KEY_NUMLOCK, 69, true},  {KEY_PAUSE, 69, false},   {KEY_MUTE, 0x20, true},
                        {KEY_HOMEPAGE, 0x32, true}, {KEY_F13, 0x64, false}, {KEY_F24, 0x76, false},
                        {KEY_HENKAN, 0x79, false}, {KEY_YEN, 0x7D, false}};
    for (const Row &r : rows) {
        const auto s = platform::scanFromEvdev(r.evdev);
        EXPECT_EQ(s.code, r.scan) << r.evdev;
        EXPECT_EQ(s.extended, r.extended) << r.evdev;
        // The way back needs both code and flag to arrive at the same key.
        EXPECT_EQ(platform::evdevFromScan(r.scan, r.extended), r.evdev);
    }
    EXPECT_EQ(platform::evdevFromHidUsage(0x04), KEY_A);
    EXPECT_EQ(platform::evdevFromHidUsage(0xE3), KEY_LEFTMETA);
    EXPECT_EQ(platform::evdevFromHidUsage(0x7F), KEY_MUTE);
    EXPECT_EQ(platform::evdevFromHidUsage(0x8A), KEY_HENKAN);
    EXPECT_EQ(platform::evdevFromHidUsage(0xE8), KEY_PLAYPAUSE);
    // Usage 0 marks an empty slot in a report and maps to no key.
    EXPECT_EQ(platform::evdevFromHidUsage(0x00), 0);
}

} // namespace
