#include "../support/inputtestsupport.h"

#include "core/applog.h"
#include "input/commandExec.h"
#include "platform/desktopinput.h"
#include "platform/programlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

namespace {

// One player on its own thread, writing to a recording device.
class Player : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recording layer has to be in place before the client is opened, so that the open and
        // the later writes reach it.
        layer = inputtest::installRecordingHid();
        client = vhid_client_new();
        ASSERT_EQ(vhid_client_open(client), 1);
        desktop = std::make_shared<platform::SimulatedDesktopInput>();
        platform::setDesktopInput(desktop);
        launcher = std::make_shared<platform::RecordingProgramLauncher>();
        platform::setProgramLauncher(launcher);
    }
    // The player goes first, since it writes through the client. requestQuit lets a task that
    // still plays come to an end, quit and wait end the thread, and only then is the player
    // deleted and the client closed and freed.
    void TearDown() override
    {
        if (player) {
            player->requestQuit();
            thread.quit();
            thread.wait();
            delete player;
        }
        vhid_client_close(client);
        vhid_client_delete(client);
        platform::setHidLayer(nullptr);
        platform::setDesktopInput(nullptr);
        platform::setProgramLauncher(nullptr);
    }

    // A new player whose ends of tasks are counted; its thread is not started.
    void makePlayer(const TaskSteps &steps, int type = 1, int count = 1, int delay = 0, int mode = 0)
    {
        player = new commandExec(&thread, steps, client, type, count, delay, 1, mode);
        // Counted where it is emitted, on the player's thread.
        QObject::connect(player, &commandExec::taskFinished, [this] { ++finished; });
    }
    // Plays one task as the first task of a new player and waits for its end.
    QStringList play(const TaskSteps &steps, int type = 1, int count = 1, int delay = 0, int mode = 0)
    {
        makePlayer(steps, type, count, delay, mode);
        thread.start();
        EXPECT_TRUE(inputtest::waitUntil([&] { return finished > 0; }));
        return inputtest::describeAll(layer->reports());
    }
    // Hands a further task to the running player and waits for its end.
    QStringList playNext(const TaskSteps &steps, int type = 1, int count = 1, int mode = 0)
    {
        // The count is read and the old reports are cleared before the hand-over, because the
        // player's thread may finish a short task before setTask returns. The earlier task must
        // have ended, or its reports and its end would be taken for the new one's.
        const int before = finished;
        layer->clearReports();
        player->setTask(client, steps, type, count, 0, 1, mode);
        EXPECT_TRUE(inputtest::waitUntil([&] { return finished > before; }));
        return inputtest::describeAll(layer->reports());
    }

    std::shared_ptr<platform::RecordingHidLayer> layer;
    std::shared_ptr<platform::SimulatedDesktopInput> desktop;
    std::shared_ptr<platform::RecordingProgramLauncher> launcher;
    pvmulti_client client = nullptr;
    QThread thread;
    // Owned by the fixture and deleted in TearDown, after its thread has ended.
    commandExec *player = nullptr;
    // Atomic because it is raised on the player's thread and read on the test's.
    std::atomic<int> finished{0};
};

struct CommandCase
{
    const char *name;
    TaskSteps steps;
    int type;
    int mode;
    // In a "K" text the modifier bits come first and then the key: E0 sets bit 01 and E1 sets bit
    // 02. In an "M" text the buttons come first and then the wheel, so "M 00 FF" is a wheel step
    // down.
    QStringList reports;
};
// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

// Player already brings the Test base, so only the parameter interface is added; TestWithParam
// would bring a second Test.
class Commands : public Player, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(Commands, SendTheReportsOfTheirPlayType)
{
    const CommandCase &c = GetParam();
    EXPECT_EQ(play(c.steps, c.type, 1, 0, c.mode), c.reports);
}

// The bytes are read as UTF-8, which lets a case pass U+FFFF as "\xef\xbf\xbf".
TaskSteps one(const char *command, const char *argument)
{
    return {{QString::fromUtf8(command), QString::fromUtf8(argument)}};
}

// With play type 0, mode 0 is the pass for pressing and mode 1 the pass for releasing. A single
// key or button sends one half in each, while KeybroadDown sends nothing in the release pass. A
// combination ignores type and mode and plays whole: "E0,06" gives "K 01 06", then "K 01 00" with
// the key up and Ctrl still held, then "K 00 00". The first piece counts only as a modifier, so
// "04,05" sends 05 alone. hotKey takes exactly two pieces.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, Commands,
    ::testing::Values(
        CommandCase{"KeyDown", one("KeybroadDown", "04"), 1, 0, {"K 00 04"}},
        CommandCase{"ModifierDown", one("KeybroadDown", "E1"), 1, 0, {"K 02 E1"}},
        CommandCase{"ModifierUpKeepsItsBit", one("KeybroadUp", "E1"), 1, 0, {"K 02 00"}},
        CommandCase{"KeyUpReleasesAll", one("KeybroadUp", "04"), 1, 0, {"K 00 00"}},
        CommandCase{"MouseDown", one("MouseDown", "4"), 1, 0, {"M 04 00"}},
        CommandCase{"MouseUp", one("MouseUp", "4"), 1, 0, {"M 00 00"}},
        CommandCase{"WheelDown", one("WheelDown", "FF"), 1, 0, {"M 00 FF"}},
        CommandCase{"WheelUp", one("WheelUp", "01"), 1, 0, {"M 00 01"}},
        CommandCase{"KeyTypeZeroPress", one("keybroad", "04"), 0, 0, {"K 00 04"}},
        CommandCase{"KeyTypeZeroRelease", one("keybroad", "04"), 0, 1, {"K 00 00"}},
        CommandCase{"KeyTypeOneTaps", one("keybroad", "04"), 1, 0, {"K 00 04", "K 00 00"}},
        CommandCase{"KeyTypeThreeTaps", one("keybroad", "04"), 3, 0, {"K 00 04", "K 00 00"}},
        CommandCase{"Combination", one("keybroad", "E0,06"), 1, 0, {"K 01 06", "K 01 00", "K 00 00"}},
        CommandCase{"CombinationAnyType", one("keybroad", "E0,06"), 0, 1, {"K 01 06", "K 01 00", "K 00 00"}},
        CommandCase{"CombinationNoModifier", one("keybroad", "04,05"), 1, 0, {"K 00 05", "K 00 00", "K 00 00"}},
        CommandCase{"HotKey", one("hotKey", "E1,04"), 1, 0, {"K 02 04", "K 02 00", "K 00 00"}},
        CommandCase{"HotKeyNeedsTwoPieces", one("hotKey", "E1,04,05"), 1, 0, {}},
        CommandCase{"ButtonTypeZeroPress", one("mouse", "2"), 0, 0, {"M 02 00"}},
        CommandCase{"ButtonTypeZeroRelease", one("mouse", "2"), 0, 1, {"M 00 00"}},
        CommandCase{"ButtonTypeOneClicks", one("mouse", "1"), 1, 0, {"M 01 00", "M 00 00"}},
        CommandCase{"Unknown", one("ScrollDown", "1"), 1, 0, {}},
        CommandCase{"EmptyCommand", one("", "04"), 1, 0, {}},
        CommandCase{"ReleasePassOnlyForKeysAndButtons", one("KeybroadDown", "04"), 0, 1, {}},
        CommandCase{"StopCustomReleasesAll", one("StopCustom", "\xef\xbf\xbf"), 1, 0, {"K 00 00", "M 00 00"}}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return info.param.name; });

TEST_F(Player, RepetitionsFollowThePlayCount)
{
    EXPECT_EQ(play(one("KeybroadDown", "04"), 1, 3), QStringList({"K 00 04", "K 00 04", "K 00 04"}));
    // A count of 0 plays nothing with type 3, and type 7 below plays nothing whatever its count.
    // Such tasks must still report their end, since playNext waits for it.
    EXPECT_EQ(playNext(one("KeybroadDown", "04"), 3, 0), QStringList());
    EXPECT_EQ(playNext(one("KeybroadDown", "04"), 0, 2), QStringList({"K 00 04", "K 00 04"}));
    EXPECT_EQ(playNext(one("KeybroadDown", "04"), 7, 2), QStringList());
    EXPECT_EQ(playNext({}, 1, 2), QStringList()); // no steps: ends at once
}

TEST_F(Player, TypeTwoPlaysUntilStopped)
{
    makePlayer(one("KeybroadDown", "04"), 2, 1, 1);
    thread.start();
    ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() >= 3; })); // play count 1 is not a limit
    // The stop names its task by ticket; the task given to the constructor has the one from
    // firstTicket().
    player->stopOutput(player->firstTicket());
    ASSERT_TRUE(inputtest::waitUntil([&] { return finished > 0; }));
    // Stopping this one-step task adds no release, so each report up to the last is the press.
    for (const QString &r : inputtest::describeAll(layer->reports()))
        EXPECT_EQ(r, "K 00 04");
}

TEST_F(Player, SwitchCustomSilencesLaterTasksUntilSwitchedBack)
{
    // The switch takes effect at once: the key step behind it in the same task is already silent.
    EXPECT_EQ(play({{"SwitchCustom", QString(QChar(0xFFFF))}, {"KeybroadDown", "04"}}), QStringList());
    EXPECT_FALSE(player->customSwitch());
    // The switch belongs to the player and not to the task, so it outlasts the task that set it.
    EXPECT_EQ(playNext(one("KeybroadDown", "05")), QStringList());
    // StopCustom still works while the switch is off, and its argument may be empty.
    EXPECT_EQ(playNext(one("StopCustom", "")), QStringList({"K 00 00", "M 00 00"}));
    // A second SwitchCustom flips the switch back, and the step after it plays again.
    EXPECT_EQ(playNext({{"SwitchCustom", ""}, {"KeybroadDown", "06"}}), QStringList({"K 00 06"}));
}

TEST_F(Player, PointerTextAndPrograms)
{
    desktop->setCursor(10, 20);
    desktop->setWindowUnderCursor(77);
    // The positions are absolute: the cursor at 10, 20 is not added. Spaces around the numbers are
    // dropped, and a missing second number counts as 0. The text holds eight UTF-16 units but
    // gives six characters, as "\r\n" becomes one "\r" and the surrogate pair of the emoji one
    // character.
    play({{"MouseMove", " 300 , 40 "}, {"MouseMove", "300"}, {"text", QStringLiteral("hé\r\n中😀\t")}});
    EXPECT_EQ(desktop->moves(), (std::vector<std::pair<int, int>>{{300, 40}, {300, 0}}));
    std::u32string posted;
    for (const auto &p : desktop->posted()) {
        EXPECT_EQ(p.window, 77u);
        posted += p.character;
    }
    EXPECT_EQ(posted, U"hé\r中😀\t"); // whole characters, one line end

    desktop->setWindowUnderCursor(0); // nothing under the pointer: nothing posted
    playNext(one("text", "x"));
    EXPECT_EQ(desktop->posted().size(), posted.size());

    // Desktop equivalents found on the search path, started with argument lists.
    QTemporaryDir bin;
    // Empty files are enough, since the launcher only records; they need the execute bit to be
    // found as programs.
    for (const char *name : {"gnome-calculator", "gedit", "gnome-control-center", "xdg-open"}) {
        QFile f(bin.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    // The search path is narrowed to the temporary directory, so the programs installed on the
    // machine cannot change the result. It is restored before the first assertion that could leave
    // the test early.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    playNext({{"shortcut", "calculatrice"}, {"shortcut", "notepad"}, {"shortcut", "stikynot"},
              {"shortcut", "mail"}, {"shortcut", "/home/u/a b.txt"}});
    qputenv("PATH", oldPath);
    const auto starts = launcher->starts();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0].program, bin.filePath("gnome-calculator"));
    EXPECT_EQ(starts[1].program, bin.filePath("gedit"));
    EXPECT_EQ(starts[2].arguments, QStringList({"color"}));
    EXPECT_EQ(starts[3].arguments, QStringList({"mailto:"}));
    // A shortcut that is a path is opened as a local file address; its space does not split it
    // into a program and an argument.
    ASSERT_EQ(launcher->urls().size(), 1u);
    EXPECT_EQ(launcher->urls()[0].toLocalFile(), QStringLiteral("/home/u/a b.txt"));
}

TEST(PlayerJitter, StaysWithinTwoAndIsFixedWithinASecond)
{
    // A delay of 2 or less, also a negative one, comes back unchanged, so the jitter cannot turn a
    // short delay negative.
    EXPECT_EQ(commandExec::jitterDelay(2, QTime(10, 0, 0, 1)), 2);
    EXPECT_EQ(commandExec::jitterDelay(-5, QTime(10, 0, 0, 1)), -5);
    // The longest delay, also from a larger one, without overflow.
    for (int ms : {0, 1}) {
        const int longest = commandExec::jitterDelay(INT_MAX, QTime(10, 0, 0, ms));
        EXPECT_GE(longest, commandExec::kMaxDelayMs - 2);
        EXPECT_LE(longest, commandExec::kMaxDelayMs + 2);
    }
    // Each round compares an even millisecond with the odd one after it, for example 6 and 7 for
    // ms = 7. The even one adds r and the odd one takes the same r away, with r from 0 to 2: 102
    // goes with 98.
    for (int ms = 0; ms < 1000; ms += 7) {
        const int even = commandExec::jitterDelay(100, QTime(10, 0, 0, ms - ms % 2));
        const int odd = commandExec::jitterDelay(100, QTime(10, 0, 0, ms | 1));
        EXPECT_GE(even, 100);
        EXPECT_LE(even, 102);
        EXPECT_EQ(100 - odd, even - 100); // same r within the second
    }
}

// A task handed over while another plays: the playing one stops at its next
// step with everything released, then the new one plays; a late stop aimed
// at the old task leaves the new one alone.
TEST_F(Player, HandOverStopsOnlyThePlayingTask)
{
    // The long delay holds the first task in its second step. If 05 ever appeared, the hand-over
    // would not have ended that task.
    makePlayer({{"KeybroadDown", "04"}, {"DelayTime", "60000"}, {"KeybroadDown", "05"}});
    thread.start();
    ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() == 1; }));
    const quint64 second = player->setTask(client, {{"KeybroadDown", "06"}, {"DelayTime", "60000"}}, 1, 1, 0, 1, 0);
    EXPECT_NE(second, player->firstTicket());
    // Four reports: the press of 04, the release of keys and buttons, and the press of 06. The
    // release has to come before the new press, or it would let go the new task's key.
    ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() == 4; }));
    player->stopOutput(player->firstTicket()); // the first task's key comes up late
    // Gives a stop that wrongly hit the second task time to show; that task is waiting in its own
    // long delay.
    QThread::msleep(50);
    EXPECT_EQ(inputtest::describeAll(layer->reports()), QStringList({"K 00 04", "K 00 00", "M 00 00", "K 00 06"}));
    EXPECT_FALSE(player->idle());
    EXPECT_FALSE(player->releaseKeyboardIfIdle(client)); // no release in the middle of a task
    // The ticket of the second task does end it. Its delay was the last step, so the stop sends no
    // release, and the reports after the first four stay empty.
    player->stopOutput(second);
    ASSERT_TRUE(inputtest::waitUntil([&] { return player->idle(); }));
    // Stopped in its last step: the release comes from the end of the task.
    EXPECT_EQ(inputtest::describeAll(layer->reports()).mid(4), QStringList());
    // Once idle, the player sends the release that it refused before. The report is there when the
    // call returns, so no wait is needed.
    EXPECT_TRUE(player->releaseKeyboardIfIdle(client));
    EXPECT_EQ(inputtest::describeAll(layer->reports()).mid(4), QStringList({"K 00 00"}));
}

// "延迟(2147483647)": the longest delay, not none; a stop ends it.
TEST_F(Player, AHugeDelayWaitsUntilStopped)
{
    makePlayer({{"KeybroadDown", "04"}, {"DelayTime", "2147483647"}, {"KeybroadDown", "05"}});
    thread.start();
    ASSERT_TRUE(inputtest::waitUntil([&] { return !layer->reports().empty(); }));
    // Long enough for 05 to arrive if the delay had been taken as zero or had overflowed.
    QThread::msleep(100);
    EXPECT_EQ(inputtest::describeAll(layer->reports()), QStringList({"K 00 04"}));
    // Without a ticket the stop ends the task that is playing.
    player->stopOutput();
    ASSERT_TRUE(inputtest::waitUntil([&] { return finished > 0; }));
}

TEST_F(Player, ATaskStoppedBeforeItStartsNeverPlays)
{
    // The player's thread has not run yet: everything handed over waits.
    makePlayer({{"DelayTime", "60000"}});
    const quint64 waiting = player->setTask(client, one("KeybroadDown", "04"), 1, 1, 0, 1, 0);
    player->stopOutput(waiting);
    const quint64 last = player->setTask(client, one("KeybroadDown", "05"), 1, 1, 0, 1, 0);
    EXPECT_GT(last, waiting);
    // Ticket 0 means that nothing was handed over: a KeybroadDown has no part in the release pass.
    // The task waiting before it must not be displaced.
    EXPECT_EQ(player->setTask(client, one("KeybroadDown", "05"), 0, 1, 0, 1, 1), 0u); // ignored release pass
    thread.start();
    // idle() has to stay false while a task still waits, or this wait could end before 05 is sent.
    // Counting finished tasks would not do, as several are pending.
    ASSERT_TRUE(inputtest::waitUntil([&] { return player->idle(); }));
    EXPECT_EQ(inputtest::describeAll(layer->reports()), QStringList({"K 00 00", "M 00 00", "K 00 05"}));
}

// A desktop that answers result from the character at index on, or, past
// the end, when the text is read.
class RefusingDesktop : public platform::SimulatedDesktopInput
{
public:
    RefusingDesktop(size_t index, platform::PostResult result) : m_index(index), m_result(result) {}
    platform::PostResult postChar(unsigned long window, char32_t character,
                                  const std::function<bool()> &cancelled) override
    {
        // A refused character is not recorded, so the number posted stays at the index and a
        // further try would be refused as well.
        if (posted().size() >= m_index)
            return m_result;
        return SimulatedDesktopInput::postChar(window, character, cancelled);
    }
    platform::PostResult awaitRead(unsigned long, const std::function<bool()> &) override
    {
        // Matters when the index equals the text's length: with five characters and index 5,
        // postChar takes them all and the refusal comes only here.
        return posted().size() >= m_index ? m_result : platform::PostResult::Sent;
    }

private:
    size_t m_index;
    platform::PostResult m_result;
};

struct RefusedCase
{
    const char *name;
    size_t index; // of the first character refused
    platform::PostResult result;
    // A part of the log's text, so whatever else the line holds does not matter.
    const char *logged;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class TextRefused : public Player, public ::testing::WithParamInterface<RefusedCase>
{
};

// A character that cannot arrive as itself ends the macro there, released,
// and app.log says why; nothing after it is typed around the gap.
TEST_P(TextRefused, StopsTheMacroAndSaysWhy)
{
    QTemporaryDir dir;
    applog::setLogFile(dir.filePath(QStringLiteral("app.log")));
    // Replaces the desktop from SetUp before play() makes the player, so the posted characters are
    // read from this one and not from the fixture's.
    auto refusing = std::make_shared<RefusingDesktop>(GetParam().index, GetParam().result);
    // The log texts below name this window as 0x2a.
    refusing->setWindowUnderCursor(0x2a);
    platform::setDesktopInput(refusing);
    const std::u32string text = U"ab中cd";
    // The releases are the only reports: the KeybroadDown behind the text must not run.
    EXPECT_EQ(play({{"text", QString::fromStdU32String(text)}, {"KeybroadDown", "04"}}),
              QStringList({"K 00 00", "M 00 00"}));
    std::u32string posted;
    for (const auto &p : refusing->posted())
        posted += p.character;
    // Index 2 leaves "ab", and index 5 leaves the whole text.
    EXPECT_EQ(posted, text.substr(0, GetParam().index));
    // Takes the log off the temporary file before it is read, and before the directory goes away
    // at the end of the test.
    applog::setLogFile(QString());
    QFile log(dir.filePath(QStringLiteral("app.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QString::fromUtf8(GetParam().logged))) << logged.toStdString();
}

// Index 2 is 中, which the first message names as U+4e2d; the other messages name the window
// instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRefused,
    ::testing::Values(RefusedCase{"no_key_code", 2, platform::PostResult::NoKeyCode,
                                  "Application Error: text macro stopped: no key code is free for U+4e2d"},
                      RefusedCase{"window_busy_too_long", 2, platform::PostResult::Unread,
                                  "Application Error: text macro stopped: window 0x2a has not read what it was sent"},
                      RefusedCase{"window_gone", 2, platform::PostResult::Gone,
                                  "Application Error: text macro stopped: window 0x2a is gone"},
                      RefusedCase{"keymap_changed", 2, platform::PostResult::KeymapChanged,
                                  "Application Error: text macro stopped: the keymap changed before window 0x2a "
                                  "read what it was sent"},
                      // The last character was sent; the keymap changed before it was read.
                      RefusedCase{"keymap_changed_at_the_end", 5, platform::PostResult::KeymapChanged,
                                  "Application Error: text macro stopped: the keymap changed before window 0x2a "
                                  "read what it was sent"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

} // namespace
