// The virtual drive's loop on the evdev filter: keyboards and mice are
// grabbed, their strokes go on through pass-on copies or become tasks, on a
// kernel whose devices the test plays.
#include "../support/fakekernel.h"
#include "../support/inputtestsupport.h"

#include "input/device_filter.h"
#include "platform/hidlayer.h"
#include "platform/strokefilter.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

using fakekernel::DeviceSpec;
using fakekernel::eventually;
using fakekernel::Event;
using fakekernel::Kernel;
using inputtest::keyRow;

namespace {

const std::string kCopy = "Oxa pass-on: ";

class GateSink;

class EvdevFilter : public ::testing::Test
{
protected:
    void SetUp() override { platform::setFilterContextFactory(nullptr); }
    void TearDown() override { stop(); }

    void start(const QString &rows = QString())
    {
        filter = new DEVICE_FILTER(&thread, &sink);
        filter->refreshVirtualDrive(QStringLiteral("<map>") + rows + keyRow(200, 0, 1, "unused") + QStringLiteral("</map>"));
        thread.start();
    }
    void stop()
    {
        if (!filter)
            return;
        filter->stop();
        thread.quit();
        thread.wait();
        delete filter;
        filter = nullptr;
    }
    // A device plugged in and taken on by the filter; answers its node.
    int plugged(const DeviceSpec &shape)
    {
        const int node = kernel.plug(shape);
        EXPECT_TRUE(eventually([&] { return kernel.grabbed(node); })) << shape.name;
        return node;
    }
    // The filter started with a keyboard "Kbd" that it took on; answers the
    // keyboard's node and its copy.
    std::pair<int, int> startWithKeyboard(const QString &rows = QString())
    {
        start(rows);
        const int keyboard = plugged(DeviceSpec::keyboard("Kbd"));
        return {keyboard, copyOf("Kbd")};
    }
    // The pass-on copy of the device with this name.
    int copyOf(const std::string &name)
    {
        int copy = -1;
        EXPECT_TRUE(eventually([&] { return (copy = kernel.uinputNamed(kCopy + name)) >= 0; })) << name;
        return copy;
    }
    // What reached the copy, of one type, once there are count of them.
    std::vector<Event> onCopy(int copy, size_t count, uint16_t type = EV_KEY)
    {
        std::vector<Event> seen;
        if (copy < 0)
            return seen;
        eventually([&] {
            seen = fakekernel::only(kernel.uinputEvents(copy, 0, 0), type);
            return seen.size() >= count;
        });
        return seen;
    }
    std::vector<Event> keyEvents(const std::vector<Event> &events) { return fakekernel::only(events, EV_KEY); }
    // What the loop asked of the window, once there are count calls.
    QStringList calls(int count)
    {
        QStringList seen;
        eventually([&] {
            seen += sink.take();
            return seen.size() >= count;
        });
        return seen;
    }
    void startBusyOnB(GateSink &gate);
    // A key as a person types it: read before the next one comes.
    void typed(int node, uint16_t code, int32_t value)
    {
        kernel.key(node, code, value);
        EXPECT_TRUE(kernel.waitRead(node));
    }

    Kernel kernel; // outlives the filter
    inputtest::RecordingSink sink;
    QThread thread;
    DEVICE_FILTER *filter = nullptr;
};

TEST_F(EvdevFilter, GrabsKeyboardsAndMiceButNeverItsOwnDevices)
{
    platform::setHidLayer(platform::makeLinuxHidLayer());
    pvmulti_client vhid = vhid_client_new();
    testing::internal::CaptureStdout();
    ASSERT_EQ(vhid_client_open(vhid), 1);
    testing::internal::GetCapturedStdout();

    const int keyboard = kernel.plug(DeviceSpec::keyboard("Kbd"));
    const int mouse = kernel.plug(DeviceSpec::mouse("Mouse"));
    start(keyRow(48, 0, 1, "B"));
    ASSERT_TRUE(eventually([&] { return kernel.grabbed(keyboard) && kernel.grabbed(mouse); }));
    const int keyboardCopy = copyOf("Kbd"), mouseCopy = copyOf("Mouse");
    ASSERT_GE(keyboardCopy, 0);
    ASSERT_GE(mouseCopy, 0);
    // The copies and the virtual HID device are looked at and let go.
    for (const auto &u : kernel.uinputs()) {
        EXPECT_TRUE(eventually([&] { return kernel.readers(u.node) == 0; })) << u.name;
        EXPECT_FALSE(kernel.grabbed(u.node)) << u.name;
    }

    typed(keyboard, KEY_A, 1);
    typed(keyboard, KEY_A, 0);
    typed(keyboard, KEY_B, 1); // remapped: becomes a task
    typed(keyboard, KEY_B, 0);
    typed(keyboard, KEY_C, 1);
    EXPECT_EQ(onCopy(keyboardCopy, 3),
              (std::vector<Event>{{EV_KEY, KEY_A, 1}, {EV_KEY, KEY_A, 0}, {EV_KEY, KEY_C, 1}}));
    EXPECT_EQ(sink.take(), QStringList({"start B 1 0", "stop 1"}));
    kernel.emitAll(mouse, {{EV_REL, REL_X, 5}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_LEFT, 1},
                           {EV_SYN, SYN_REPORT, 0}});
    EXPECT_EQ(onCopy(mouseCopy, 1), (std::vector<Event>{{EV_KEY, BTN_LEFT, 1}}));
    EXPECT_EQ(onCopy(mouseCopy, 1, EV_REL), (std::vector<Event>{{EV_REL, REL_X, 5}}));
    EXPECT_TRUE(kernel.systemEvents(keyboard).empty()); // nothing went round the filter

    const int destroyed = kernel.uinputDestroys();
    stop(); // the grabs end and the copies go
    EXPECT_FALSE(kernel.grabbed(keyboard));
    EXPECT_FALSE(kernel.grabbed(mouse));
    EXPECT_EQ(kernel.uinputDestroys(), destroyed + 2);
    vhid_client_close(vhid);
    vhid_client_delete(vhid);
    platform::setHidLayer(nullptr);
}

TEST_F(EvdevFilter, DevicesPluggedInLaterAreTakenOnAlsoWhenThereWasNone)
{
    start();
    ASSERT_TRUE(eventually([&] { return kernel.watched(); })); // the filter has looked: no device
    const int first = plugged(DeviceSpec::keyboard("First"));
    const int copy = copyOf("First");
    typed(first, KEY_Q, 1);
    EXPECT_EQ(onCopy(copy, 1), (std::vector<Event>{{EV_KEY, KEY_Q, 1}}));

    kernel.unplug(first); // its copy goes, the filter goes on
    EXPECT_TRUE(eventually([&] { return kernel.uinputDestroys() == 1; }));
    const int second = plugged(DeviceSpec::keyboard("Second"));
    typed(second, KEY_W, 1);
    EXPECT_EQ(onCopy(copyOf("Second"), 1), (std::vector<Event>{{EV_KEY, KEY_W, 1}}));
}

// A burst larger than the reader's queue: what was unread gives way to
// SYN_DROPPED, and the copy is brought to the keyboard's state.
TEST_F(EvdevFilter, AfterAnOverflowTheCopyHasTheKeyboardsKeysDown)
{
    const auto [keyboard, copy] = startWithKeyboard();
    typed(keyboard, KEY_B, 1);
    ASSERT_EQ(onCopy(copy, 1).size(), 1u);
    std::vector<Event> burst;
    const std::vector<uint16_t> letters = {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O, KEY_P,
                                           KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H};
    for (uint16_t code : letters) {
        for (int value : {1, 0})
            burst.insert(burst.end(), {{EV_MSC, MSC_SCAN, code}, {EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
    }
    burst.insert(burst.end(), {{EV_KEY, KEY_B, 0}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_C, 1}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_GT(burst.size(), 64u);
    kernel.emitAll(keyboard, burst);
    const int copyNode = kernel.uinputs()[size_t(copy)].node;
    EXPECT_TRUE(eventually([&] { return !kernel.keyDown(copyNode, KEY_B) && kernel.keyDown(copyNode, KEY_C); }));
    for (uint16_t code : letters)
        EXPECT_FALSE(kernel.keyDown(copyNode, code)) << code;
    typed(keyboard, KEY_C, 0); // and on from there
    EXPECT_TRUE(eventually([&] { return !kernel.keyDown(copyNode, KEY_C); }));
}

TEST_F(EvdevFilter, StrokesReachTheCopyInTheOrderTheyCame)
{
    const int keyboard = startWithKeyboard().first;
    const int mouse = plugged(DeviceSpec::mouse("Mouse"));
    // Keys with and without a scan code, and movement around a filtered button.
    const std::vector<Event> keys = {{EV_KEY, KEY_LEFTSHIFT, 1}, {EV_KEY, KEY_HENKAN, 1}, {EV_KEY, KEY_HENKAN, 0},
                                     {EV_KEY, KEY_PROG1, 1},     {EV_KEY, KEY_PROG1, 0},  {EV_KEY, KEY_LEFTSHIFT, 0}};
    std::vector<Event> frames;
    for (const Event &e : keys) {
        frames.push_back(e);
        frames.push_back({EV_SYN, SYN_REPORT, 0});
    }
    kernel.emitAll(keyboard, frames);
    EXPECT_EQ(onCopy(copyOf("Kbd"), keys.size()), keys);

    kernel.emitAll(mouse, {{EV_REL, REL_X, 5}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_RIGHT, 1}, {EV_SYN, SYN_REPORT, 0},
                           {EV_REL, REL_X, 7}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_RIGHT, 0}, {EV_SYN, SYN_REPORT, 0}});
    std::vector<Event> moved;
    const int mouseCopy = copyOf("Mouse");
    eventually([&] {
        moved.clear();
        for (const Event &e : kernel.uinputEvents(mouseCopy, 0, 0)) {
            if (e.type != EV_SYN)
                moved.push_back(e);
        }
        return moved.size() >= 4;
    });
    EXPECT_EQ(moved, (std::vector<Event>{{EV_REL, REL_X, 5}, {EV_KEY, BTN_RIGHT, 1}, {EV_REL, REL_X, 7},
                                         {EV_KEY, BTN_RIGHT, 0}}));
}

// The system sets LEDs on the copy; each change reaches the keyboard once,
// and the keyboard's echo of it goes nowhere, even for two quick toggles.
TEST_F(EvdevFilter, LedsSetOnTheCopyReachTheKeyboardOnceAndSettle)
{
    const auto [keyboard, copy] = startWithKeyboard();
    const int copyNode = kernel.uinputs()[size_t(copy)].node;
    kernel.writeFromSystem(copyNode, {{EV_LED, LED_CAPSL, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_LED, LED_CAPSL, 0},
                                      {EV_SYN, SYN_REPORT, 0}, {EV_LED, LED_NUML, 1}, {EV_SYN, SYN_REPORT, 0}});
    const std::vector<Event> set = {{EV_LED, LED_CAPSL, 1}, {EV_LED, LED_CAPSL, 0}, {EV_LED, LED_NUML, 1}};
    kernel.writtenTo(keyboard, set.size());
    QThread::msleep(200); // time enough to go round many times
    EXPECT_EQ(kernel.writtenTo(keyboard, 0, 0), set);
    EXPECT_EQ(fakekernel::only(kernel.uinputEvents(copy, 0, 0), EV_LED), set);
    for (int node : {keyboard, copyNode}) {
        EXPECT_FALSE(kernel.ledOn(node, LED_CAPSL)) << node;
        EXPECT_TRUE(kernel.ledOn(node, LED_NUML)) << node;
    }
}

TEST_F(EvdevFilter, AKeyHeldAtTheStartIsLetUpBeforeTheGrab)
{
    const int keyboard = kernel.plug(DeviceSpec::keyboard("Kbd"));
    typed(keyboard, KEY_ENTER, 1); // the Enter that started the client
    start();
    ASSERT_TRUE(eventually([&] { return kernel.readers(keyboard) == 1; }));
    QThread::msleep(50);
    EXPECT_FALSE(kernel.grabbed(keyboard));
    typed(keyboard, KEY_ENTER, 0); // reaches the system, which saw it go down
    ASSERT_TRUE(eventually([&] { return kernel.grabbed(keyboard); }));
    EXPECT_EQ(keyEvents(kernel.systemEvents(keyboard)),
              (std::vector<Event>{{EV_KEY, KEY_ENTER, 1}, {EV_KEY, KEY_ENTER, 0}}));
    typed(keyboard, KEY_A, 1);
    EXPECT_EQ(onCopy(copyOf("Kbd"), 1), (std::vector<Event>{{EV_KEY, KEY_A, 1}}));
}

TEST_F(EvdevFilter, TheCopyRepeatsOnlyWhatTheKeyboardRepeats)
{
    const auto [keyboard, copy] = startWithKeyboard();
    EXPECT_EQ(kernel.uinputs()[size_t(copy)].types.count(EV_REP), 0u); // no repeats of its own
    for (int value : {1, 2, 2, 0})
        typed(keyboard, KEY_J, value);
    EXPECT_EQ(onCopy(copy, 4), (std::vector<Event>{{EV_KEY, KEY_J, 1}, {EV_KEY, KEY_J, 2}, {EV_KEY, KEY_J, 2},
                                                  {EV_KEY, KEY_J, 0}}));
}

// Keys the key map names by their set-1 code, E0-prefixed ones with flag 1.
TEST_F(EvdevFilter, MediaFunctionAndJapaneseKeysCanBeRemapped)
{
    struct Row
    {
        int code;
        int scan;
        int flag;
        const char *name;
    };
    const Row rows[] = {
        {KEY_MUTE, 0x20, 1, "mute"},      {KEY_VOLUMEDOWN, 0x2E, 1, "down"},  {KEY_VOLUMEUP, 0x30, 1, "up"},
        {KEY_PLAYPAUSE, 0x22, 1, "play"}, {KEY_NEXTSONG, 0x19, 1, "next"},    {KEY_PREVIOUSSONG, 0x10, 1, "prev"},
        {KEY_CALC, 0x21, 1, "calc"},      {KEY_MAIL, 0x6C, 1, "mail"},        {KEY_HOMEPAGE, 0x32, 1, "home"},
        {KEY_BACK, 0x6A, 1, "back"},      {KEY_PAUSE, 0x45, 0, "pause"},      {KEY_F13, 0x64, 0, "f13"},
        {KEY_F24, 0x76, 0, "f24"},        {KEY_HENKAN, 0x79, 0, "henkan"},    {KEY_MUHENKAN, 0x7B, 0, "muhenkan"},
        {KEY_KATAKANAHIRAGANA, 0x70, 0, "kana"}, {KEY_YEN, 0x7D, 0, "yen"},   {KEY_RO, 0x73, 0, "ro"},
    };
    QString map;
    QStringList expected;
    for (const Row &r : rows) {
        map += keyRow(r.scan, r.flag, 3, r.name);
        expected << QStringLiteral("start %1 3 1").arg(QLatin1String(r.name));
    }
    const auto [keyboard, copy] = startWithKeyboard(map);
    for (const Row &r : rows) {
        typed(keyboard, uint16_t(r.code), 1);
        typed(keyboard, uint16_t(r.code), 0);
    }
    typed(keyboard, KEY_NUMLOCK, 1); // 45 with flag 1: not Pause
    EXPECT_EQ(onCopy(copy, 1), (std::vector<Event>{{EV_KEY, KEY_NUMLOCK, 1}}));
    EXPECT_EQ(sink.take(), expected);
}

// A key that went down on the copy comes up there, also when a refresh
// remapped it meanwhile; its repeats go on there too and start nothing.
TEST_F(EvdevFilter, AKeyDownOnTheCopyStaysThereAcrossARefresh)
{
    const auto [keyboard, copy] = startWithKeyboard();
    const int copyNode = kernel.uinputs()[size_t(copy)].node;
    typed(keyboard, KEY_A, 1);
    ASSERT_TRUE(eventually([&] { return kernel.keyDown(copyNode, KEY_A); }));
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(30, 0, 2, "A") + QStringLiteral("</map>")));
    typed(keyboard, KEY_A, 2);
    typed(keyboard, KEY_A, 0);
    EXPECT_EQ(onCopy(copy, 3), (std::vector<Event>{{EV_KEY, KEY_A, 1}, {EV_KEY, KEY_A, 2}, {EV_KEY, KEY_A, 0}}));
    EXPECT_FALSE(kernel.keyDown(copyNode, KEY_A));
    EXPECT_EQ(sink.take(), QStringList());
    typed(keyboard, KEY_A, 1); // from now on it is remapped
    typed(keyboard, KEY_A, 0);
    EXPECT_EQ(calls(2), QStringList({"start A 2 0", "stop 1"}));
    EXPECT_EQ(onCopy(copy, 3).size(), 3u);
}

// A mouse button the same way.
TEST_F(EvdevFilter, AButtonDownOnTheCopyStaysThereAcrossARefresh)
{
    start();
    const int mouse = plugged(DeviceSpec::mouse("Mouse"));
    const int copy = copyOf("Mouse");
    const int copyNode = kernel.uinputs()[size_t(copy)].node;
    kernel.emitAll(mouse, {{EV_KEY, BTN_RIGHT, 1}, {EV_SYN, SYN_REPORT, 0}});
    ASSERT_TRUE(eventually([&] { return kernel.keyDown(copyNode, BTN_RIGHT); }));
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(4, 10, 1, "Right") + QStringLiteral("</map>")));
    kernel.emitAll(mouse, {{EV_KEY, BTN_RIGHT, 0}, {EV_SYN, SYN_REPORT, 0}});
    EXPECT_TRUE(eventually([&] { return !kernel.keyDown(copyNode, BTN_RIGHT); }));
    EXPECT_EQ(sink.take(), QStringList());
}

// Media and system keys come on a node of their own, without letters: it is
// taken on once the key map names one of its keys.
TEST_F(EvdevFilter, AMediaKeyNodeIsTakenOnceTheMapNamesOneOfItsKeys)
{
    const int media = kernel.plug(DeviceSpec::keys("Consumer Control", {KEY_MUTE, KEY_VOLUMEUP, KEY_VOLUMEDOWN,
                                                                             KEY_PLAYPAUSE, KEY_CALC}));
    startWithKeyboard(); // the folder was looked at
    EXPECT_FALSE(kernel.grabbed(media));
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(0x20, 1, 1, "mute") + QStringLiteral("</map>")));
    ASSERT_TRUE(eventually([&] { return kernel.grabbed(media); }));
    const int copy = copyOf("Consumer Control");
    typed(media, KEY_MUTE, 1);
    typed(media, KEY_MUTE, 0);
    typed(media, KEY_VOLUMEUP, 1);
    EXPECT_EQ(onCopy(copy, 1), (std::vector<Event>{{EV_KEY, KEY_VOLUMEUP, 1}}));
    EXPECT_EQ(calls(2), QStringList({"start mute 1 0", "stop 1"}));

    // One plugged in later is taken on as it comes.
    const int later = plugged(DeviceSpec::keys("Headset", {KEY_MUTE, KEY_VOLUMEUP}));
    typed(later, KEY_MUTE, 1);
    EXPECT_EQ(calls(1), QStringList({"start mute 1 0"}));
}

// Power and sleep buttons and switches stay with the system, whatever the
// key map names.
TEST_F(EvdevFilter, PowerButtonsAndSwitchesAreNeverTaken)
{
    DeviceSpec lid;
    lid.name = "Lid Switch";
    lid.autorepeat = false;
    lid.codes = {{EV_SW, SW_LID}};
    const int nodes[] = {kernel.plug(DeviceSpec::keys("Power Button", {KEY_POWER})),
                         kernel.plug(DeviceSpec::keys("Sleep Button", {KEY_SLEEP})),
                         kernel.plug(DeviceSpec::keys("System Control", {KEY_POWER, KEY_SLEEP, KEY_WAKEUP})),
                         kernel.plug(lid)};
    startWithKeyboard(keyRow(0x5E, 1, 1, "power") + keyRow(0x5F, 1, 1, "sleep") + keyRow(0x63, 1, 1, "wake"));
    for (int node : nodes) {
        EXPECT_FALSE(kernel.grabbed(node)) << node;
        EXPECT_TRUE(eventually([&] { return kernel.readers(node) == 0; })) << node;
    }
    EXPECT_EQ(kernel.uinputs().size(), 1u); // the keyboard's copy alone
}

// A task start that keeps the loop busy until the test lets it go on.
class GateSink : public inputtest::RecordingSink
{
public:
    quint64 startCommandTask(const KeyTask &task, int mode) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        lock.unlock();
        return RecordingSink::startCommandTask(task, mode);
    }
    bool waitForCaller()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(3), [&] { return m_waiting; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

// B, when pressed, keeps the loop busy in the gate.
void EvdevFilter::startBusyOnB(GateSink &gate)
{
    filter = new DEVICE_FILTER(&thread, &gate);
    filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(48, 0, 1, "B") + QStringLiteral("</map>"));
    thread.start();
}

// Strokes of two devices that wait while the loop is busy reach their copies
// in the order they happened: a click, then Shift; a move, then a key.
TEST_F(EvdevFilter, StrokesOfTwoDevicesKeepTheirOrderWhileTheLoopIsBusy)
{
    GateSink gate;
    startBusyOnB(gate);
    const int keyboard = plugged(DeviceSpec::keyboard("Kbd"));
    const int mouse = plugged(DeviceSpec::mouse("Mouse"));
    const int keyboardCopy = copyOf("Kbd"), mouseCopy = copyOf("Mouse");
    typed(keyboard, KEY_B, 1);
    ASSERT_TRUE(gate.waitForCaller());
    kernel.emitAll(mouse, {{EV_KEY, BTN_RIGHT, 1}, {EV_SYN, SYN_REPORT, 0}});
    kernel.key(keyboard, KEY_LEFTSHIFT, 1);
    kernel.emitAll(mouse, {{EV_REL, REL_X, 3}, {EV_SYN, SYN_REPORT, 0}});
    kernel.key(keyboard, KEY_Z, 1);
    gate.open();
    const std::vector<std::pair<int, Event>> want = {{mouseCopy, {EV_KEY, BTN_RIGHT, 1}},
                                                     {keyboardCopy, {EV_KEY, KEY_LEFTSHIFT, 1}},
                                                     {mouseCopy, {EV_REL, REL_X, 3}},
                                                     {keyboardCopy, {EV_KEY, KEY_Z, 1}}};
    std::vector<std::pair<int, Event>> seen;
    eventually([&] {
        seen.clear();
        for (const auto &t : kernel.uinputTraffic()) {
            if (t.second.type == EV_KEY || t.second.type == EV_REL)
                seen.push_back(t);
        }
        return seen.size() >= want.size();
    });
    EXPECT_EQ(seen, want);
    stop();
}

// The copy's owner reads what is set on the copy from a queue of 16 that
// wraps over: an LED the system sets while the loop works through a burst
// of keys still reaches the keyboard.
TEST_F(EvdevFilter, AnLedSetDuringABurstOfKeysReachesTheKeyboard)
{
    GateSink gate;
    startBusyOnB(gate);
    const int keyboard = plugged(DeviceSpec::keyboard("Kbd"));
    const int copy = copyOf("Kbd");
    // Eight keys, B (whose task keeps the loop busy), eight keys.
    std::vector<Event> burst;
    const auto add = [&](uint16_t code, int value) {
        burst.insert(burst.end(), {{EV_MSC, MSC_SCAN, code}, {EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
    };
    for (uint16_t code : {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I})
        add(code, 1);
    add(KEY_B, 1);
    for (uint16_t code : {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I})
        add(code, 0);
    kernel.emitAll(keyboard, burst);
    ASSERT_TRUE(gate.waitForCaller());
    kernel.writeFromSystem(kernel.uinputs()[size_t(copy)].node, {{EV_LED, LED_CAPSL, 1}, {EV_SYN, SYN_REPORT, 0}});
    gate.open();
    EXPECT_EQ(onCopy(copy, 16).size(), 16u);
    EXPECT_TRUE(eventually([&] { return kernel.ledOn(keyboard, LED_CAPSL); }));
    stop();
}

} // namespace
