// The end of the process: a silent upgrade prepared by the start-up check
// starts the updater only once the client has shut down, and nothing waits
// for it; an updater that arrived as "Updater-new.exe" is the one started.
// The updater gets none of the client's descriptors but the standard three.
#include "../../support/clientprocess.h"
#include "../../support/fdprobe.h"
#include "../../update/loopbackserver.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

class ProcessEnd : public testing::TestWithParam<const char *>
{
};

TEST_P(ProcessEnd, SilentUpgradeStartsTheUpdaterAfterShutDown)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.putFile(QStringLiteral("answer.json"),
                   "{\"code\":0,\"ret\":{\"type\":\"1\",\"package\":\"http://127.0.0.1:9/p.zip\","
                   "\"deployment\":\"d\",\"description\":\"new\",\"cnumber\":\"V2\"}}");

    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    const QString appDir = box.root() + QStringLiteral("/app");
    ASSERT_TRUE(makeAppFolder(appDir));
    ASSERT_TRUE(installProbe(appDir + QLatin1Char('/') + QLatin1String(GetParam())));
    box.setEnv(QStringLiteral("OXA_TEST_UPGRADE_URL"), server.url(QStringLiteral("/api/system/upgrade")));

    QProcess *client = box.start(appDir + QStringLiteral("/oxaclient"));
    ASSERT_TRUE(box.waitForLog(QStringLiteral("mainwindow show!"), 60000)) << box.log().toStdString();
    // Every emulated device was asked about; the last answer is handled once
    // a request for it has arrived and some event-loop turns have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() >= 2; }, 30000));
    QTest::qWait(500);

    const QString updater = appDir + QStringLiteral("/Updater.exe");
    EXPECT_FALSE(QFileInfo::exists(updater + QStringLiteral(".fds"))) << "started while the client runs";

    ::kill(pid_t(client->processId()), SIGTERM);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);

    ProbeReport report;
    ASSERT_TRUE(waitForProbe(updater, &report, 10000)) << "updater not started";
    ASSERT_GE(report.arguments.size(), 5);
    EXPECT_EQ(report.arguments[0], QStringLiteral("--update=TarvekCloudEngine"));
    EXPECT_EQ(report.arguments[1], QStringLiteral("--down=http://127.0.0.1:9/p.zip"));
    EXPECT_TRUE(report.arguments.contains(QStringLiteral("--SilentUpgrade")));
    EXPECT_EQ(inherited(report), QList<int>()) << "descriptors of the client reached the updater";
    EXPECT_FALSE(QFileInfo::exists(appDir + QStringLiteral("/Updater-new.exe")));
}

// The updater as it was, or only a new copy that the start puts in its place.
INSTANTIATE_TEST_SUITE_P(Updaters, ProcessEnd, testing::Values("Updater.exe", "Updater-new.exe"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[7] == '-' ? "NewCopyOnly" : "InPlace");
                         });

} // namespace
