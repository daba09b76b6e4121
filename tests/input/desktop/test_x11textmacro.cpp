// "text" macros played by the real player into a receiver in a process of
// its own on the real X server: a stop ends the text at its next character,
// a window that goes ends it at once, and a keymap reloaded while it types
// leaves the text exact, or the macro stops and app.log says why.
#include "../support/inputtestsupport.h"
#include "../support/strokefilter_scripted.h"

#include "core/applog.h"
#include "input/commandExec.h"
#include "input/macrotaskhost.h"
#include "platform/desktopinput.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <X11/Xlib.h> // last: its macros clash with the test framework's names

namespace {

// The X11 layer, counting the characters it is asked to post and those it
// sent.
class CountingDesktop : public platform::DesktopInput
{
public:
    explicit CountingDesktop(std::shared_ptr<platform::DesktopInput> x11) : m_x11(std::move(x11)) {}
    bool cursorPos(int &x, int &y) override { return m_x11->cursorPos(x, y); }
    bool setCursorPos(int x, int y) override { return m_x11->setCursorPos(x, y); }
    unsigned long windowAt(int x, int y) override { return m_x11->windowAt(x, y); }
    platform::PostResult postChar(unsigned long window, char32_t character, const std::function<bool()> &cancelled) override
    {
        ++m_posted;
        const platform::PostResult result = m_x11->postChar(window, character, cancelled);
        m_sent += result == platform::PostResult::Sent;
        return result;
    }
    platform::PostResult awaitRead(unsigned long window, const std::function<bool()> &cancelled) override
    {
        return m_x11->awaitRead(window, cancelled);
    }
    int posted() const { return m_posted.load(); }
    int sent() const { return m_sent.load(); }

private:
    std::shared_ptr<platform::DesktopInput> m_x11;
    std::atomic<int> m_posted{0};
    std::atomic<int> m_sent{0};
};

// Distinct characters no key gives.
QString distinct(char16_t first, int count)
{
    QString text;
    for (char16_t c = first; c < first + count; ++c)
        text += QChar(c);
    return text;
}

// Distinct characters: every printable ASCII one (keys of the layout, many
// of them elsewhere on a German one), each after two that no key gives.
QString keysAndOthers(int count)
{
    QString text;
    char ascii = ' ';
    char16_t other = 0x4E00;
    while (text.size() < count)
        text += (text.size() % 3 == 2 && ascii <= '~') ? QChar(ascii++) : QChar(other++);
    return text;
}

const QString kStopped = QStringLiteral("Application Error: text macro stopped: ");

// How a text that arrived differs from the one sent (all its characters
// distinct): how many are missing, how many are there that should not be,
// and where the first difference is.
std::string difference(const QString &got, const QString &want)
{
    int missing = 0, first = -1;
    for (QChar c : want)
        missing += !got.contains(c);
    for (int i = 0; i < qMax(got.size(), want.size()) && first < 0; ++i)
        first = (i < got.size() && i < want.size() && got[i] == want[i]) ? -1 : i;
    return QStringLiteral("%1 of %2 characters, %3 missing, %4 wrong, first difference at %5")
        .arg(got.size())
        .arg(want.size())
        .arg(missing)
        .arg(got.size() - (want.size() - missing))
        .arg(first)
        .toStdString();
}

// A receiver under the pointer, the X11 layer as the client has it, and
// app.log in a folder of the test's.
class TextMacro : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
        applog::setLogFile(dir.filePath(QStringLiteral("app.log")));
        receiver = std::make_unique<inputtest::TextReceiver>(QStringLiteral(OXA_TEXT_RECEIVER),
                                                             QStringList{QStringLiteral("100"), QStringLiteral("100")});
        window = receiver->window();
        ASSERT_TRUE(window) << receiver->output.toStdString();
        desktop = std::make_shared<CountingDesktop>(platform::makeX11DesktopInput());
        platform::setDesktopInput(desktop);
        ASSERT_TRUE(desktop->setCursorPos(300, 250));
    }
    void TearDown() override
    {
        platform::setDesktopInput(nullptr);
        applog::setLogFile(QString());
    }

    QString shown() const { return QString::fromUtf8(QByteArray::fromHex(receiver->last("text "))); }
    QString logged() const
    {
        QFile log(dir.filePath(QStringLiteral("app.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<inputtest::TextReceiver> receiver;
    unsigned long window = 0;
    std::shared_ptr<CountingDesktop> desktop;
};

// The player on a thread of its own with one task of a "text" step.
struct Player
{
    Player(const QString &text, int playType)
        : player(&thread, {{QStringLiteral("text"), text}}, nullptr, playType, 1, 0, 1, 0)
    {
        QObject::connect(&player, &commandExec::taskFinished, &player, [this] { finished = true; },
                         Qt::DirectConnection);
        thread.start();
    }
    ~Player()
    {
        player.requestQuit();
        thread.quit();
        thread.wait();
    }
    QThread thread;
    std::atomic<bool> finished{false};
    commandExec player;
};

// Ways a text that plays while its key is held is told to stop: its key
// comes up, a StopCustom key goes down, or the window's stops.
struct StopCase
{
    const char *name;
    std::function<void(MacroTaskHost &, platform::ScriptedFilterContext &)> stop;
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class TextStop : public TextMacro, public ::testing::WithParamInterface<StopCase>
{
};

// Key up 0.2 s into a text of 300 characters that repeats while the key is
// held: it ends at the next character.
TEST_P(TextStop, EndsTheTextAtItsNextCharacter)
{
    inputtest::useTestKeyDefines();
    auto layer = inputtest::installRecordingHid();
    auto context = std::make_shared<platform::ScriptedFilterContext>();
    platform::setFilterContextFactory([context] { return platform::sharedFilterContext(context); });
    const QString text = distinct(0x4E00, 300);
    {
        MacroTaskHost host;
        testing::internal::CaptureStdout();
        host.connectVMulti();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(host.GetVirtualDeviceStatus());
        host.restartVirtualDrive();
        ASSERT_TRUE(host.refreshVirtualDrive(
            QStringLiteral("<map><key scancode='30' flag='0' type='text' playtype='2' playcount='1'><f value='%1'/></key>"
                           "<key scancode='48' flag='0' type='macrofun' playtype='1' playcount='1'>"
                           "<f value='打断执行()'/></key></map>")
                .arg(text)));
        context->pushKey(1, 30, 0);
        ASSERT_TRUE(inputtest::waitUntil([&] { return desktop->posted() > 0; }, 10000));
        QThread::msleep(200);
        GetParam().stop(host, *context);
        ASSERT_TRUE(context->waitDrained());
        const int atStop = desktop->posted();
        ASSERT_TRUE(inputtest::waitUntil([&] { return host.player()->idle(); }, 10000));
        EXPECT_LE(desktop->posted() - atStop, 2);
        // What was typed arrives as it was sent.
        const QString sent = (text + text).left(desktop->sent());
        inputtest::waitUntil([&] { return shown() == sent; }, 10000);
        EXPECT_TRUE(shown() == sent) << difference(shown(), sent);
        host.shutdown();
        host.disconnectVMulti();
    }
    platform::setFilterContextFactory(nullptr);
    platform::setHidLayer(nullptr);
    setKeyDefineLookup(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextStop,
    ::testing::Values(
        StopCase{"key_up", [](MacroTaskHost &, platform::ScriptedFilterContext &c) { c.pushKey(1, 30, 1); }},
        StopCase{"stop_custom_key", [](MacroTaskHost &, platform::ScriptedFilterContext &c) { c.pushKey(1, 48, 0); }},
        StopCase{"stop_all", [](MacroTaskHost &h, platform::ScriptedFilterContext &) { h.stopCommandOutput(); }},
        StopCase{"stop_now", [](MacroTaskHost &h, platform::ScriptedFilterContext &) { h.player()->stopOutputNow(); }}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return info.param.name; });

// The receiver goes while a long text is typed into it: the text ends at
// once, and app.log says why.
TEST_F(TextMacro, EndsAtOnceWhenItsWindowIsGone)
{
    const QString text = distinct(0x4E00, 3000);
    Player play(text, 1);
    ASSERT_TRUE(inputtest::waitUntil([&] { return shown().size() >= 50; }, 20000));
    receiver->process.kill();
    ASSERT_TRUE(receiver->process.waitForFinished(5000));
    // Gone for the X server too.
    Display *d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    ASSERT_TRUE(inputtest::waitUntil([&] {
        Window root = 0;
        int x, y;
        unsigned int w, h, border, depth;
        return !XGetGeometry(d, window, &root, &x, &y, &w, &h, &border, &depth);
    }));
    XCloseDisplay(d);
    QElapsedTimer ending;
    ending.start();
    const int atGone = desktop->posted();
    EXPECT_TRUE(inputtest::waitUntil([&] { return play.finished.load(); }, 30000));
    EXPECT_LT(ending.elapsed(), 3000); // where it typed on for seconds
    EXPECT_LE(desktop->posted() - atGone, 2);
    EXPECT_TRUE(logged().contains(kStopped + QStringLiteral("window 0x%1 is gone").arg(window, 0, 16)))
        << logged().toStdString();
}

// A keymap reload while 300 characters are typed, at several points of the
// text: the window gets the text exact, or the macro stops with a line in
// app.log, and what arrived is the start of the text.
struct ReloadCase
{
    const char *name;
    QStringList layout; // setxkbmap's arguments
    int at;             // characters posted before the reload
    bool keys = false;  // keys of the layout among the characters
};
void PrintTo(const ReloadCase &c, std::ostream *os) { *os << c.name; }

class KeymapReload : public TextMacro, public ::testing::WithParamInterface<ReloadCase>
{
protected:
    void TearDown() override
    {
        QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
        TextMacro::TearDown();
    }
};

TEST_P(KeymapReload, LeavesTheTextExactOrStopsTheMacro)
{
    const QString text = GetParam().keys ? keysAndOthers(300) : distinct(0x4E00, 300);
    Player play(text, 1);
    ASSERT_TRUE(inputtest::waitUntil([&] { return desktop->posted() >= GetParam().at || play.finished.load(); }, 30000));
    ASSERT_FALSE(play.finished.load()) << "typed before the reload";
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), GetParam().layout), 0);
    ASSERT_TRUE(inputtest::waitUntil([&] { return play.finished.load(); }, 60000));
    // What was sent arrived as it was sent; all of it, unless app.log says why not.
    const QString sent = text.left(desktop->sent());
    inputtest::waitUntil([&] { return shown() == sent; }, 10000);
    EXPECT_TRUE(shown() == sent) << difference(shown(), sent);
    if (sent != text) {
        EXPECT_TRUE(logged().contains(kStopped + QStringLiteral("the keymap changed"))) << logged().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeymapReload,
    ::testing::Values(ReloadCase{"de_early", {QStringLiteral("de")}, 20},
                      ReloadCase{"de_midway", {QStringLiteral("de")}, 150},
                      ReloadCase{"us_ru_early", {QStringLiteral("-layout"), QStringLiteral("us,ru")}, 40},
                      ReloadCase{"us_ru_late", {QStringLiteral("-layout"), QStringLiteral("us,ru")}, 250},
                      ReloadCase{"us_again", {QStringLiteral("us")}, 100},
                      ReloadCase{"de_keys_early", {QStringLiteral("de")}, 20, true},
                      ReloadCase{"de_keys_midway", {QStringLiteral("de")}, 150, true}),
    [](const ::testing::TestParamInfo<ReloadCase> &info) { return info.param.name; });

} // namespace
