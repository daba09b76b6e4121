// "text" macros on X11: every character reaches the window under the
// pointer, also those without a key in the layout, however many distinct
// ones, in a program of its own, also across a keymap reload, a receiver
// busy for seconds and a second client lending codes on the same display;
// the key codes lent to them go back, also after a run that was killed.
#include "../support/inputtestsupport.h"

#include "input/commandExec.h"
#include "input/macrotaskhost.h"
#include "platform/desktopinput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <X11/Xlib.h> // last: its macros clash with the test framework's names

namespace {

// Key codes that give no key sym in the server's layout now.
int unusedKeyCodes()
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return -1;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym *syms = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
    int unused = 0;
    for (int code = 0; syms && code <= max - min; ++code) {
        bool empty = true;
        for (int i = 0; i < per; ++i)
            empty = empty && syms[code * per + i] == NoSymbol;
        unused += empty;
    }
    if (syms)
        XFree(syms);
    XCloseDisplay(d);
    return unused;
}

TEST(X11Text, EveryCharacterReachesTheWindowUnderThePointer)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    const int unusedBefore = unusedKeyCodes();
    QPlainTextEdit edit;
    edit.setGeometry(0, 0, 400, 300);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit));
    {
        auto input = platform::makeX11DesktopInput();
        const QPoint centre = edit.mapToGlobal(edit.rect().center());
        ASSERT_TRUE(input->setCursorPos(centre.x(), centre.y()));
        int x = 0, y = 0;
        ASSERT_TRUE(input->cursorPos(x, y));
        const unsigned long window = input->windowAt(x, y);
        ASSERT_NE(window, 0u);
        // Keys of the layout, with and without Shift, a line end, a tab and
        // characters no key gives, from a thread of their own as the player
        // sends them: this one's event loop reads them.
        const std::u32string text = U"aB中\n文\t😀é";
        std::vector<platform::PostResult> results;
        std::atomic<bool> posted{false};
        std::thread poster([&] {
            for (char32_t c : text)
                results.push_back(input->postChar(window, c, {}));
            posted = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return posted.load(); }, 20000));
        poster.join();
        EXPECT_EQ(results, std::vector<platform::PostResult>(text.size(), platform::PostResult::Sent));
        const QString want = QString::fromUcs4(text.data(), int(text.size()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit.toPlainText() == want; }, 5000))
            << edit.toPlainText().toStdString();
    }
    // The codes lent to characters are empty again once the layer goes.
    EXPECT_EQ(unusedKeyCodes(), unusedBefore);
}

// The text a receiver in a process of its own last showed.
QString shown(const inputtest::TextReceiver &receiver)
{
    return QString::fromUtf8(QByteArray::fromHex(receiver.last("text ")));
}

// A page's sentence has more distinct characters than the server has
// unused key codes (19 on Xvfb): every one arrives as itself.
TEST(X11Text, AHundredDistinctCharactersReachAProgramOfItsOwnExactly)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    platform::setDesktopInput(nullptr); // the X11 layer, as the client has it
    const int unusedBefore = unusedKeyCodes();
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER), {QStringLiteral("100"), QStringLiteral("100")});
    ASSERT_TRUE(receiver.window()) << receiver.output.toStdString();
    ASSERT_TRUE(platform::desktopInput().setCursorPos(300, 250));

    QString text;
    for (char16_t c = 0x4E00; c < 0x4E00 + 100; ++c)
        text += QChar(c);
    auto layer = inputtest::installRecordingHid();
    pvmulti_client client = vhid_client_new();
    ASSERT_EQ(vhid_client_open(client), 1);
    {
        QThread thread;
        std::atomic<bool> finished{false};
        commandExec player(&thread, {{QStringLiteral("text"), text}}, client, 1, 1, 0, 1, 0);
        QObject::connect(&player, &commandExec::taskFinished, [&] { finished = true; });
        thread.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 60000));
        player.requestQuit();
        thread.quit();
        thread.wait();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(receiver) == text; }, 10000));
    EXPECT_EQ(shown(receiver).toStdU32String(), text.toStdU32String());
    vhid_client_close(client);
    vhid_client_delete(client);
    platform::setHidLayer(nullptr);
    platform::setDesktopInput(nullptr);
    EXPECT_EQ(unusedKeyCodes(), unusedBefore);
}

// The X server keeps what a killed run lent; the next start gives it back.
TEST(X11Text, CodesLentByARunThatWasKilledAreGivenBackAtTheNextStart)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    platform::setDesktopInput(nullptr);
    const int unusedBefore = unusedKeyCodes();
    QProcess lender;
    lender.start(QStringLiteral(OXA_KEY_LENDER), QStringList());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lender.canReadLine() || lender.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(lender.readLine().trimmed(), QByteArray("lent"));
    EXPECT_EQ(unusedKeyCodes(), unusedBefore - 5);
    lender.kill(); // as kill -9 does
    ASSERT_TRUE(lender.waitForFinished(5000));
    EXPECT_EQ(unusedKeyCodes(), unusedBefore - 5);
    {
        MacroTaskHost host; // the next start
    }
    EXPECT_EQ(unusedKeyCodes(), unusedBefore);
    platform::setDesktopInput(nullptr);
}

// Distinct characters no key gives, from first on.
QString distinct(char16_t first, int count)
{
    QString text;
    for (char16_t c = first; c < first + count; ++c)
        text += QChar(c);
    return text;
}

bool postAll(platform::DesktopInput &input, unsigned long window, const QString &text)
{
    bool all = true;
    for (uint c : text.toUcs4())
        all = input.postChar(window, char32_t(c), {}) == platform::PostResult::Sent && all;
    return all;
}

// A run that lent every free code and was killed leaves them lent on the
// server; a client that was running before then takes them back once it
// finds no other code free.
TEST(X11Text, CodesOfAKilledLenderAreTakenBackByAClientRunningMeanwhile)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER), {QStringLiteral("100"), QStringLiteral("100")});
    const unsigned long window = receiver.window();
    ASSERT_TRUE(window) << receiver.output.toStdString();
    const int unusedBefore = unusedKeyCodes();
    auto input = platform::makeX11DesktopInput(); // started before the lender, so found nothing to give back
    QProcess lender;
    lender.start(QStringLiteral(OXA_KEY_LENDER), {QString::number(unusedBefore)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return lender.canReadLine() || lender.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(lender.readLine().trimmed(), QByteArray("lent"));
    ASSERT_EQ(unusedKeyCodes(), 0);
    lender.kill(); // as kill -9 does
    ASSERT_TRUE(lender.waitForFinished(5000));
    const QString text = QStringLiteral("甲乙丙");
    EXPECT_TRUE(postAll(*input, window, text));
    inputtest::waitUntil([&] { return shown(receiver) == text; }, 10000);
    EXPECT_EQ(shown(receiver).toStdU32String(), text.toStdU32String());
    input.reset();
    EXPECT_EQ(unusedKeyCodes(), unusedBefore);
}

// A reload of the keymap takes back what was lent meanwhile; the same
// characters after it arrive as themselves.
TEST(X11Text, TheSameTextArrivesAgainAfterTheKeymapIsReloaded)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER), {QStringLiteral("100"), QStringLiteral("100")});
    const unsigned long window = receiver.window();
    ASSERT_TRUE(window) << receiver.output.toStdString();
    auto input = platform::makeX11DesktopInput();
    const QString text = QStringLiteral("甲乙丙丁戊");
    EXPECT_TRUE(postAll(*input, window, text));
    ASSERT_TRUE(inputtest::waitUntil([&] { return shown(receiver) == text; }, 10000)) << shown(receiver).toStdString();
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}), 0);
    EXPECT_TRUE(postAll(*input, window, text));
    EXPECT_TRUE(inputtest::waitUntil([&] { return shown(receiver) == text + text; }, 10000));
    EXPECT_EQ(shown(receiver).toStdU32String(), (text + text).toStdU32String());
}

// A window that answers pings but stops reading for seven seconds after the
// first character is waited for: a code is pointed at a new character only
// once the window has read the old one.
TEST(X11Text, AWindowBusyForSecondsGetsNoWrongCharacter)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER),
                                     {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("busy=7000")});
    const unsigned long window = receiver.window();
    ASSERT_TRUE(window) << receiver.output.toStdString();
    auto input = platform::makeX11DesktopInput();
    const QString text = distinct(0x4E00, 100);
    EXPECT_TRUE(postAll(*input, window, text));
    inputtest::waitUntil([&] { return shown(receiver) == text; }, 30000);
    EXPECT_EQ(shown(receiver).toStdU32String(), text.toStdU32String());
}

// A reload changes what a key the window has not read yet means: the text
// it was sent for is told, not the next one.
TEST(X11Text, AKeymapChangeAfterATextEndedIsNoConcernOfTheNextText)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER),
                                     {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("busy=3000")});
    const unsigned long window = receiver.window();
    ASSERT_TRUE(window) << receiver.output.toStdString();
    auto input = platform::makeX11DesktopInput();
    // "y" waits behind the busy spell; its text is stopped.
    EXPECT_TRUE(postAll(*input, window, QStringLiteral("a")));
    ASSERT_TRUE(inputtest::waitUntil([&] { return !shown(receiver).isEmpty(); }, 10000)); // busy from now on
    EXPECT_TRUE(postAll(*input, window, QStringLiteral("y")));
    EXPECT_EQ(input->awaitRead(window, [] { return true; }), platform::PostResult::Cancelled);
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("de")}), 0); // "y" is "z" there
    EXPECT_TRUE(postAll(*input, window, QStringLiteral("b")));
    EXPECT_EQ(input->awaitRead(window, {}), platform::PostResult::Sent);
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
}

// While the player waits for a busy window, a quit, a stop or the window
// closing ends the wait at once.
struct BusyEndCase
{
    const char *name;
    enum
    {
        Quit,
        Stop,
        Close,
    } how;
};
void PrintTo(const BusyEndCase &c, std::ostream *os) { *os << c.name; }

class BusyWindow : public ::testing::TestWithParam<BusyEndCase>
{
};

TEST_P(BusyWindow, TheWaitEndsAtOnce)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER),
                                     {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("busy=7000")});
    ASSERT_TRUE(receiver.window()) << receiver.output.toStdString();
    platform::setDesktopInput(nullptr);
    ASSERT_TRUE(platform::desktopInput().setCursorPos(300, 250));
    QThread thread;
    std::atomic<bool> finished{false};
    commandExec player(&thread, {{QStringLiteral("text"), distinct(0x4E00, 100)}}, nullptr, 1, 1, 0, 1, 0);
    QObject::connect(&player, &commandExec::taskFinished, &player, [&] { finished = true; }, Qt::DirectConnection);
    thread.start();
    ASSERT_TRUE(inputtest::waitUntil([&] { return !shown(receiver).isEmpty(); }, 10000)); // busy from now on
    QThread::msleep(300); // the player waits for it
    QElapsedTimer ending;
    ending.start();
    switch (GetParam().how) {
    case BusyEndCase::Quit:
        player.requestQuit();
        break;
    case BusyEndCase::Stop:
        player.stopOutput();
        break;
    case BusyEndCase::Close:
        receiver.process.kill();
        receiver.process.waitForFinished(5000);
        break;
    }
    EXPECT_TRUE(inputtest::waitUntil([&] { return finished.load(); }, 5000));
    EXPECT_LT(ending.elapsed(), 1500); // where it waited out the busy spell
    player.requestQuit();
    thread.quit();
    EXPECT_TRUE(thread.wait(5000));
    platform::setDesktopInput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, BusyWindow,
                         ::testing::Values(BusyEndCase{"quit", BusyEndCase::Quit}, BusyEndCase{"stop", BusyEndCase::Stop},
                                           BusyEndCase{"window_closed", BusyEndCase::Close}),
                         [](const ::testing::TestParamInfo<BusyEndCase> &info) { return info.param.name; });

// A code another client lent is no key of the layout: that client points it
// at another character once its own windows have read it, whoever else sent
// it meanwhile. A client typing a character another one lent lends its own.
TEST(X11Text, ACharacterAnotherClientLentArrivesAfterThatClientLendsItsCodeOnward)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    inputtest::TextReceiver receiver(QStringLiteral(OXA_TEXT_RECEIVER),
                                     {QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("busy=3000")});
    const unsigned long window = receiver.window();
    ASSERT_TRUE(window) << receiver.output.toStdString();
    const int unused = unusedKeyCodes();
    auto other = platform::makeX11DesktopInput(); // the other client, typing where nobody reads
    auto input = platform::makeX11DesktopInput();
    Display *d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const unsigned long nobody = DefaultRootWindow(d);
    const QString shared = QStringLiteral("甲");
    ASSERT_TRUE(postAll(*other, nobody, shared));
    EXPECT_TRUE(postAll(*input, window, QStringLiteral("a")));
    ASSERT_TRUE(inputtest::waitUntil([&] { return !shown(receiver).isEmpty(); }, 10000)); // busy from now on
    // The receiver reads the keymap as it is when it reads the change for
    // the code lent here, after the shared character's.
    const QString text = QStringLiteral("a乙") + shared;
    EXPECT_TRUE(postAll(*input, window, text.mid(1)));
    // More distinct characters than codes are left: the other client's
    // oldest code, the shared character's, goes on to another one.
    EXPECT_TRUE(postAll(*other, nobody, distinct(0x5000, unused + 2)));
    inputtest::waitUntil([&] { return shown(receiver).size() >= text.size(); }, 10000);
    EXPECT_EQ(shown(receiver).toStdU32String(), text.toStdU32String());
    XCloseDisplay(d);
}

// Two clients on one display, each typing fifty characters no key gives into
// a window of its own at the same time: each window gets its client's text,
// or the start of it when that client found no key code left, which its
// app.log then says.
TEST(X11Text, TwoClientsLendingCodesAtOnceKeepTheirTextsApart)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    QTemporaryDir dir;
    struct Client
    {
        QString text;
        std::unique_ptr<inputtest::TextReceiver> receiver;
        std::unique_ptr<inputtest::TextReceiver> sender; // prints "ready" and "done"
        QString log;
    };
    Client clients[2];
    for (int i = 0; i < 2; ++i) {
        Client &c = clients[i];
        c.text = distinct(char16_t(0x4E00 + 0x400 * i), 50);
        c.log = dir.filePath(QStringLiteral("app%1.log").arg(i));
        c.receiver = std::make_unique<inputtest::TextReceiver>(
            QStringLiteral(OXA_TEXT_RECEIVER), QStringList{QString::number(50 + 450 * i), QStringLiteral("50")});
        const unsigned long window = c.receiver->window();
        ASSERT_TRUE(window) << c.receiver->output.toStdString();
        c.sender = std::make_unique<inputtest::TextReceiver>(
            QStringLiteral(OXA_TEXT_SENDER), QStringList{QString::number(window), c.text, c.log});
    }
    for (Client &c : clients)
        ASSERT_TRUE(inputtest::waitUntil([&] { return c.sender->output.contains("ready\n"); }, 20000));
    for (Client &c : clients)
        c.sender->process.write("go\n");
    for (Client &c : clients)
        EXPECT_TRUE(inputtest::waitUntil([&] { return c.sender->output.contains("done\n"); }, 60000));
    int whole = 0;
    for (Client &c : clients) {
        const auto logged = [&] {
            QFile log(c.log);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        const QString refused = QStringLiteral("text macro stopped: no key code is free");
        // What was sent last is shown.
        inputtest::waitUntil([&] { return shown(*c.receiver) == c.text || logged().contains(refused); }, 10000);
        QTest::qWait(100);
        const QString got = shown(*c.receiver);
        EXPECT_TRUE(c.text.startsWith(got)) << got.toStdString();
        if (got == c.text)
            ++whole;
        else
            EXPECT_TRUE(logged().contains(refused)) << got.size() << " characters\n" << logged().toStdString();
    }
    EXPECT_GE(whole, 1);
}

} // namespace
