// A second start shows the first instance's window, also when the first was
// started hidden ("-autostart"); the window is looked up on a bare X desktop
// of the test's own by its process and its title.
#include "../../mainwindow/desktop/desktopclient.h"
#include "../../mainwindow/desktop/desktopsession.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Whether a window of the client with the given title is on screen; found is
// set when such a window exists at all.
bool windowViewable(const DesktopSession &desktop, const DesktopClient &client, const QString &title, bool *found)
{
    *found = false;
    bool viewable = false;
    for (const DesktopWindow &w : desktop.windowsOf(client.pid())) {
        if (w.name != title)
            continue;
        *found = true;
        viewable = viewable || w.viewable;
    }
    return viewable;
}

TEST(ShowFirstInstance, SecondStartShowsAWindowStartedHidden)
{
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok());
    DesktopClient client(desktop);
    ASSERT_TRUE(client.sandbox.isValid());
    ASSERT_TRUE(client.start({QStringLiteral("-autostart")}));
    ASSERT_TRUE(client.sandbox.waitForLog(QStringLiteral("mainwindow show!"), 60000))
        << client.sandbox.log().toStdString();
    const QString title = QStringLiteral("Oxa"); // the built-in profile's "Name"

    bool found = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowViewable(desktop, client, title, &found) || found; }, 10000));
    EXPECT_FALSE(windowViewable(desktop, client, title, &found)) << "started hidden";

    EXPECT_EQ(client.startAgain(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowViewable(desktop, client, title, &found); }, 15000))
        << "found: " << found;
    EXPECT_TRUE(client.running());
}

} // namespace
