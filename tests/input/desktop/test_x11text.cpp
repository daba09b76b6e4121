// "text" macros on X11: every character reaches the window under the
// pointer, also those without a key in the layout.
#include "platform/desktopinput.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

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

} // namespace
