// "text" macros on X11: every character reaches the window under the
// pointer, also those without a key in the layout, however many distinct
// ones, in a program of its own; the key codes lent to them go back, also
// after a run that was killed.
#include "../support/inputtestsupport.h"

#include "input/commandExec.h"
#include "input/macrotaskhost.h"
#include "platform/desktopinput.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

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
        // characters no key gives.
        const std::u32string text = U"aB中\n文\t😀é";
        for (char32_t c : text)
            EXPECT_TRUE(input->postChar(window, c)) << uint32_t(c);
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

} // namespace
