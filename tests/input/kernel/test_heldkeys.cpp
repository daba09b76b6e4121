// A macro that repeats while its key is held ends when the key lets go, in
// every way a key can: it comes up after a refresh dropped or changed its
// row, its keyboard or mouse is unplugged with it down, or its release is lost
// in an overflow. The virtual device then falls silent, and the key counts as
// up again: its next press plays.
#include "../support/fakekernel.h"
#include "../support/inputtestsupport.h"

#include "input/macrotaskhost.h"
#include "platform/hidlayer.h"
#include "platform/strokefilter.h"

#include <QThread>

#include <gtest/gtest.h>

using fakekernel::DeviceSpec;
using fakekernel::eventually;
using fakekernel::Event;
using fakekernel::Kernel;

namespace {

// A, and the right mouse button, repeat a key stroke for as long as they are held.
QString repeatRow(int scan, int flag)
{
    return QStringLiteral("<key scancode='%1' flag='%2' type='Macro' playtype='2' playcount='1' playdelay='20'>"
                          "<f value='按下(A)弹起(A)'/></key>")
        .arg(scan)
        .arg(flag);
}
const QString kRepeatingMap = QStringLiteral("<map>") + repeatRow(30, 0) + repeatRow(4, 10) + QStringLiteral("</map>");

class HeldKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inputtest::useTestKeyDefines();
        platform::setHidLayer(platform::makeLinuxHidLayer());
        platform::setFilterContextFactory(nullptr);
        keyboard = kernel.plug(DeviceSpec::keyboard("Kbd"));
        mouse = kernel.plug(DeviceSpec::mouse("Mouse"));
        host = std::make_unique<MacroTaskHost>();
        testing::internal::CaptureStdout();
        host->connectVMulti();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(host->GetVirtualDeviceStatus());
        host->restartVirtualDrive();
        ASSERT_TRUE(host->refreshVirtualDrive(kRepeatingMap));
        ASSERT_TRUE(eventually([&] { return kernel.grabbed(keyboard) && kernel.grabbed(mouse); }));
        vhid = kernel.uinputNamed("Oxa Virtual HID");
        ASSERT_GE(vhid, 0);
    }
    void TearDown() override
    {
        host.reset();
        platform::setHidLayer(nullptr);
        setKeyDefineLookup(nullptr);
    }

    size_t reports() { return kernel.uinputEvents(vhid, 0, 0, EV_KEY).size(); }
    // The macro plays: the virtual device types A again and again.
    bool playing()
    {
        const size_t before = reports();
        return eventually([&] { return reports() >= before + 4; });
    }
    // Nothing more reaches the virtual device once the player is idle.
    void expectSilent()
    {
        EXPECT_TRUE(eventually([&] { return host->player() && host->player()->idle(); }));
        QThread::msleep(50); // a report under way lands
        const size_t settled = reports();
        QThread::msleep(300); // fifteen repetitions' time
        EXPECT_EQ(reports(), settled);
    }
    void pressA(int node) { kernel.key(node, KEY_A, 1); }
    void pressRight(int node) { kernel.emitAll(node, {{EV_KEY, BTN_RIGHT, 1}, {EV_SYN, SYN_REPORT, 0}}); }
    void releaseRight(int node) { kernel.emitAll(node, {{EV_KEY, BTN_RIGHT, 0}, {EV_SYN, SYN_REPORT, 0}}); }

    Kernel kernel; // outlives the host
    std::unique_ptr<MacroTaskHost> host;
    int keyboard = -1, mouse = -1, vhid = -1;
};

struct DeviceCase
{
    const char *name;
    bool isMouse;
};
void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.name; }
const auto kDeviceCases = ::testing::Values(DeviceCase{"keyboard", false}, DeviceCase{"mouse", true});
std::string deviceCaseName(const ::testing::TestParamInfo<DeviceCase> &info) { return info.param.name; }

class Unplugged : public HeldKeys, public ::testing::WithParamInterface<DeviceCase>
{
};

// The kernel lets the device's keys up as it goes, but its readers only get
// ENODEV: the filter lets them up itself.
TEST_P(Unplugged, WithItsKeyHeldStopsTheMacroAndTheKeyIsUpAgain)
{
    const bool isMouse = GetParam().isMouse;
    const auto press = [&](int node) { isMouse ? pressRight(node) : pressA(node); };
    press(isMouse ? mouse : keyboard);
    ASSERT_TRUE(playing());
    kernel.unplug(isMouse ? mouse : keyboard);
    expectSilent();

    // Plugged in again, the key is not still held: a press plays again, and
    // its release ends it.
    const int again = kernel.plug(isMouse ? DeviceSpec::mouse("Mouse") : DeviceSpec::keyboard("Kbd"));
    ASSERT_TRUE(eventually([&] { return kernel.grabbed(again); }));
    press(again);
    EXPECT_TRUE(playing());
    if (isMouse)
        releaseRight(again);
    else
        kernel.key(again, KEY_A, 0);
    expectSilent();
}

INSTANTIATE_TEST_SUITE_P(Cases, Unplugged, kDeviceCases, deviceCaseName);

class RowDroppedWhileHeld : public HeldKeys, public ::testing::WithParamInterface<DeviceCase>
{
};

// The key comes up while its row is gone, so the stroke passes on; once the
// row is back, the next press plays again instead of passing for a repeat.
TEST_P(RowDroppedWhileHeld, TheKeyIsUpOnceItsRowIsBack)
{
    const bool isMouse = GetParam().isMouse;
    const int node = isMouse ? mouse : keyboard;
    const auto press = [&] { isMouse ? pressRight(node) : pressA(node); };
    const auto release = [&] { isMouse ? releaseRight(node) : kernel.key(node, KEY_A, 0); };
    press();
    ASSERT_TRUE(playing());
    const QString otherRow = isMouse ? repeatRow(30, 0) : repeatRow(4, 10);
    ASSERT_TRUE(host->refreshVirtualDrive(QStringLiteral("<map>") + otherRow + QStringLiteral("</map>")));
    release();
    expectSilent();
    ASSERT_TRUE(host->refreshVirtualDrive(kRepeatingMap));
    press();
    EXPECT_TRUE(playing());
    release();
    expectSilent();
}

INSTANTIATE_TEST_SUITE_P(Cases, RowDroppedWhileHeld, kDeviceCases, deviceCaseName);

struct RefreshCase
{
    const char *name;
    const char *rowOfA; // A's row after the refresh, or none
};
void PrintTo(const RefreshCase &c, std::ostream *os) { *os << c.name; }

class RefreshedWhileHeld : public HeldKeys, public ::testing::WithParamInterface<RefreshCase>
{
};

// Whatever the map says of A by the time it comes up, the macro its press
// started stops then.
TEST_P(RefreshedWhileHeld, TheReleaseStopsTheMacroItsPressStarted)
{
    pressA(keyboard);
    ASSERT_TRUE(playing());
    ASSERT_TRUE(host->refreshVirtualDrive(QStringLiteral("<map>") + QString::fromUtf8(GetParam().rowOfA)
                                          + repeatRow(4, 10) + QStringLiteral("</map>")));
    kernel.key(keyboard, KEY_A, 0);
    expectSilent();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshedWhileHeld,
    ::testing::Values(RefreshCase{"row_dropped", ""},
                      // Its release pass is one the player ignores.
                      RefreshCase{"row_now_press_and_release",
                                  "<key scancode='30' flag='0' type='text' playtype='0' playcount='1'><f value='x'/></key>"},
                      RefreshCase{"row_now_of_no_play_type",
                                  "<key scancode='30' flag='0' type='Macro' playtype='9' playcount='1'>"
                                  "<f value='按下(C)'/></key>"}),
    [](const ::testing::TestParamInfo<RefreshCase> &info) { return info.param.name; });

// The key-up is among what a burst past the reader's queue lost: the resync
// lets it up.
TEST_F(HeldKeys, AReleaseLostInAnOverflowStopsTheMacro)
{
    pressA(keyboard);
    ASSERT_TRUE(playing());
    std::vector<Event> burst = {{EV_KEY, KEY_A, 0}, {EV_SYN, SYN_REPORT, 0}};
    for (uint16_t code : {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P, KEY_S, KEY_D,
                          KEY_F, KEY_G, KEY_H, KEY_J, KEY_K, KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N}) {
        for (int value : {1, 0})
            burst.insert(burst.end(), {{EV_MSC, MSC_SCAN, code}, {EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
    }
    kernel.emitAll(keyboard, burst);
    expectSilent();
}

} // namespace
