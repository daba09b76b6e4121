// The client as a user starts it: the demo pages unpacked from skn.dat, the
// main window showing the start page, and a first page command answered.
#include "../../support/clientfixture.h"
#include "../../support/pageonscreen.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 60000;

using ClientTest = ClientRunTest;

TEST_F(ClientTest, StartsOnTheDemoPagesAnswersTheFirstCommandAndEndsCleanly)
{
    start();
    ASSERT_TRUE(waitForOutput(QStringLiteral("Oxa page status: Native side ready."), kStartTimeoutMs))
        << output.toStdString() << "\nlog:\n" << sandbox.log().toStdString();

    // Unpacked into the private folder, served from its template folder.
    EXPECT_TRUE(QFile::exists(sandbox.root() + QStringLiteral("/cache/oxaclient/template/OXA/login.html")));
    EXPECT_TRUE(output.contains("funcname====GetLocalConf"));
    const QString log = sandbox.log();
    EXPECT_TRUE(log.contains(QStringLiteral("this is the only instance of Pellomy, starting server and app..")));
    EXPECT_TRUE(log.contains(QStringLiteral("mainwindow show!")));

    const QString shot = shotPath(QStringLiteral("mainwindow_client_start.png"));
    const PageOnScreen seen = waitForPageOnScreen(shot);
    EXPECT_TRUE(seen.shows()) << "screenshot " << shot.toStdString() << ": button " << seen.button << ", title bar "
                              << seen.titleBar;
    // The page's log stays folded away until asked for.
    EXPECT_EQ(seen.answerText, 0) << "screenshot " << shot.toStdString();

    // Ending the session ends the program through its quit path: windows and
    // pages go before the engine's profile.
    ::kill(pid_t(client->processId()), SIGTERM);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);
    output += client->readAll();
    EXPECT_FALSE(output.contains("still not deleted")) << output.toStdString();
}

} // namespace
