// Key capture in the real client: while the demo page captures the keyboard,
// keys typed on the desktop reach the page with their set-1 scan codes as key
// codes and nothing else; once the page lets go, they reach the focused
// window again. The test presses the page's capture button through the
// engine's remote debugging port.
#include "../../support/demopages.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ClientCapture : public DemoPagesTest
{
protected:
    // The page's lines for the keys it received, in order.
    QStringList pageKeys()
    {
        QStringList keys;
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("Oxa key (key(?:down|up) \\d+)")).globalMatch(readOutput());
        while (it.hasNext())
            keys << it.next().captured(1);
        return keys;
    }
    static int xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args); }
};

TEST_F(ClientCapture, CapturedKeysReachOnlyThePageWithTheirScanCodes)
{
    // The device centre starts the capture; Esc ends it.
    start();
    const auto centre = enterDeviceCentre();
    ASSERT_TRUE(centre) << readOutput().toStdString() << "\nlog:\n" << sandbox.log().toStdString();
    ASSERT_EQ(play(*centre, {{}, "capture", "mouseTracks"}), "ok: mouseTracks success") << readOutput().toStdString();

    // A window of ours has the keyboard focus.
    QLineEdit focused;
    focused.setWindowTitle(QStringLiteral("focused"));
    focused.setGeometry(700, 700, 300, 40);
    focused.show();
    focused.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&focused));

    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("super"),
                       QStringLiteral("XF86AudioMute"), QStringLiteral("Escape")}), 0);
    ASSERT_TRUE(waitForOutput(QStringLiteral("Oxa key capture ended"), 20000)) << readOutput().toStdString();
    // A, the Windows key (E0 5B), Mute (E0 20) and Esc, each down and up.
    EXPECT_EQ(pageKeys(), QStringList({"keydown 30", "keyup 30", "keydown 91", "keyup 91", "keydown 32", "keyup 32",
                                       "keydown 1", "keyup 1"}));
    QTest::qWait(200);
    EXPECT_EQ(focused.text(), QString()); // nothing reached the focused window

    // Capture off: keys go to the focused window again, not to the page.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&focused));
    ASSERT_EQ(xdotool({QStringLiteral("type"), QStringLiteral("b")}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return focused.text() == QLatin1String("b"); }, 5000))
        << focused.text().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(pageKeys().size(), 8);
}

} // namespace
