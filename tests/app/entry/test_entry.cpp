// The end of the process: a silent upgrade prepared by the start-up check
// starts the updater only once the client has shut down, and nothing waits
// for it; an updater that arrived as "Updater-new.exe" is the one started.
#include "../../support/clientprocess.h"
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
    ASSERT_TRUE(QFile::copy(QStringLiteral(OXA_FIXTURES "/update/fake_updater.sh"), appDir + QLatin1Char('/') + QLatin1String(GetParam())));
    box.setEnv(QStringLiteral("OXA_TEST_UPGRADE_URL"), server.url(QStringLiteral("/api/system/upgrade")));

    QProcess *client = box.start(appDir + QStringLiteral("/oxaclient"));
    ASSERT_TRUE(box.waitForLog(QStringLiteral("mainwindow show!"), 60000)) << box.log().toStdString();
    // Every emulated device was asked about; the last answer is handled once
    // a request for it has arrived and some event-loop turns have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() >= 2; }, 30000));
    QTest::qWait(500);

    const QString args = appDir + QStringLiteral("/updater-args");
    EXPECT_FALSE(QFileInfo::exists(args)) << "started while the client runs";

    ::kill(pid_t(client->processId()), SIGTERM);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(args); }, 10000)) << "updater not started";
    QFile f(args);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> got = f.readAll().split('\0');
    ASSERT_GE(got.size(), 5);
    EXPECT_EQ(got[0], QByteArray("--update=TarvekCloudEngine"));
    EXPECT_EQ(got[1], QByteArray("--down=http://127.0.0.1:9/p.zip"));
    EXPECT_TRUE(got.contains(QByteArray("--SilentUpgrade")));
    EXPECT_FALSE(QFileInfo::exists(appDir + QStringLiteral("/Updater-new.exe")));
}

// The updater as it was, or only a new copy that the start puts in its place.
INSTANTIATE_TEST_SUITE_P(Updaters, ProcessEnd, testing::Values("Updater.exe", "Updater-new.exe"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[7] == '-' ? "NewCopyOnly" : "InPlace");
                         });

} // namespace
