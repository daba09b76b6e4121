// The engine's settings and the profile made from them.
#include "engine/enginesettings.h"

#include "core/applog.h"

#include <QDir>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <gtest/gtest.h>

namespace {

class EngineStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path()));
    }
    void TearDown() override
    {
        engine::shutdown();
        qunsetenv("XDG_CACHE_HOME");
    }
    QTemporaryDir dir;
};

TEST_F(EngineStart, SettingsOfTheClient)
{
    const EngineSettings s = engine::defaultSettings();
    EXPECT_TRUE(s.noSandbox);
    EXPECT_TRUE(s.persistSessionCookies);
    EXPECT_EQ(s.userAgent, QStringLiteral("TarvekCloudEngine-Oxa-En"));
    EXPECT_EQ(s.logFile, QStringLiteral("app.log"));
    EXPECT_EQ(s.backgroundColor, 0xFF222529u);
    // Private to the user, not the shared temporary folder.
    EXPECT_EQ(s.cachePath, dir.path() + QStringLiteral("/oxaclient/Oxa"));
    EXPECT_FALSE(s.cachePath.startsWith(QDir::tempPath() + QStringLiteral("/Oxa")));
}

TEST_F(EngineStart, ProfileCarriesTheSettings)
{
    EXPECT_EQ(engine::profile(), nullptr);
    const EngineSettings s = engine::defaultSettings();
    QWebEngineProfile *profile = engine::start(s);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(engine::profile(), profile);
    EXPECT_EQ(engine::start(s), profile); // once per process
    EXPECT_FALSE(profile->isOffTheRecord());
    EXPECT_EQ(profile->httpUserAgent(), QStringLiteral("TarvekCloudEngine-Oxa-En"));
    EXPECT_EQ(profile->cachePath(), s.cachePath);
    EXPECT_EQ(profile->persistentStoragePath(), s.cachePath);
    EXPECT_EQ(profile->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);
    EXPECT_TRUE(QDir(s.cachePath).exists());
    EXPECT_EQ(engine::settings().backgroundColor, 0xFF222529u);

    engine::shutdown();
    EXPECT_EQ(engine::profile(), nullptr);
}

TEST(EnginePrepare, SandboxSwitchAndLogFile)
{
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const QString previousLog = applog::logFile();
    engine::prepare(engine::defaultSettings());
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    EXPECT_EQ(applog::logFile(), QStringLiteral("app.log"));
    applog::setLogFile(previousLog);
}

TEST(EngineSchemes, RegistrationAfterTheApplicationIsRefused)
{
    // The test's application object exists already.
    EXPECT_FALSE(engine::registerCustomScheme(QWebEngineUrlScheme("oxa-late")));
    EXPECT_EQ(QWebEngineUrlScheme::schemeByName("oxa-late").name(), QByteArray());
}

TEST(EngineProcess, NeverASubProcess)
{
    char arg0[] = "oxaclient";
    char arg1[] = "--type=renderer";
    char *argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(engine::executeSubProcess(2, argv), -1);
}

} // namespace
