// The real client on private X desktops, driven through its own pages: what
// a page may send, and how the windows behave with and without a window
// manager, a notification area and a compositing manager.
#include "desktopclient.h"
#include "desktopsession.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QElapsedTimer>
#include <QDebug>

#include <gtest/gtest.h>

namespace {

TEST(Desktop, DriverReachesThePage)
{
    QElapsedTimer t; t.start();
    DesktopSession desktop;
    ASSERT_TRUE(desktop.ok());
    qInfo() << "desktop" << t.elapsed();
    DesktopClient client(desktop);
    ASSERT_TRUE(client.start());
    auto page = client.page(QStringLiteral("login.html"));
    ASSERT_TRUE(page) << client.output().toStdString();
    qInfo() << "page" << t.elapsed();
    const QStringList a = askPage(*page, QStringLiteral(R"({"FuncName":"GetLocalConf","Name":"Mouse"})"));
    EXPECT_EQ(a.value(0), QStringLiteral("S"));
    EXPECT_TRUE(a.value(1).contains(QStringLiteral("configuration")));
    qInfo() << "asked" << t.elapsed();
    EXPECT_TRUE(client.stop());
    qInfo() << "stopped" << t.elapsed();
}

} // namespace
