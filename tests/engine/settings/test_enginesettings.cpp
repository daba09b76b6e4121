// The engine's settings and the profile made from them.
#include "engine/enginesettings.h"

#include "core/applog.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test a cache folder of its own. The variable has to be set before defaultSettings()
// is called, since the cache path is derived from it.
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
        // Runs before dir is removed, as the profile keeps its files there. It is also called when
        // no profile was started or the test has already shut down, so shutdown() has to accept
        // both.
        engine::shutdown();
        qunsetenv("XDG_CACHE_HOME");
    }
    QTemporaryDir dir;
};

TEST_F(EngineStart, SettingsOfTheClient)
{
    const EngineSettings s = engine::defaultSettings();
    EXPECT_TRUE(s.persistSessionCookies);
    EXPECT_EQ(s.userAgent, QStringLiteral("TarvekCloudEngine-Oxa-En"));
    EXPECT_EQ(s.logFile, QStringLiteral("app.log"));
    EXPECT_EQ(s.backgroundColor, 0xFF222529u);
    // Private to the user, not the shared temporary folder.
    EXPECT_EQ(s.cachePath, dir.path() + QStringLiteral("/oxaclient/Oxa"));
    // The test's folder normally lies under the temporary folder as well, so only a path starting
    // with Oxa directly beneath it is ruled out, for example /tmp/Oxa.
    EXPECT_FALSE(s.cachePath.startsWith(QDir::tempPath() + QStringLiteral("/Oxa")));
}

TEST_F(EngineStart, ProfileCarriesTheSettings)
{
    // Holds only if no earlier test left a profile running, which the fixture's TearDown sees to.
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
    // The local profile pointer must not be used from here on.
    EXPECT_EQ(engine::profile(), nullptr);
}

// The sandbox decision for a user of the machine, made in a child that runs
// as that user: 0 sandbox on, 1 off for the given reason, 2 other.
int sandboxDecisionAs(uid_t uid, const char *disable, const char *reason)
{
    // The environment and user id changes stay in the child, so the test process keeps its own.
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        if (disable)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", disable);
        else
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        // The group goes first: once setuid has given up root, setgid would be refused. Exit code
        // 3 means the switch failed, so it can't pass for a decision.
        if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(3);
        const EngineSettings s = engine::defaultSettings();
        // A reason given although the sandbox is on counts as 2, just like an unexpected reason
        // when it is off.
        if (!s.noSandbox)
            ::_exit(s.noSandboxReason.isEmpty() ? 0 : 2);
        ::_exit(s.noSandboxReason == QLatin1String(reason) ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which matches no expected decision.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether uid can make the namespaces the engine's sandbox needs, tried with
// the system's own tool.
bool namespacesWorkFor(uid_t uid)
{
    // setpriv drops to the user and group, without supplementary groups, and unshare then creates
    // the namespaces and runs true in them. The exit code is 0 only if each step worked.
    return QProcess::execute(QStringLiteral("setpriv"),
                             {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                              QStringLiteral("--clear-groups"), QStringLiteral("unshare"), QStringLiteral("--user"),
                              QStringLiteral("--pid"), QStringLiteral("--net"), QStringLiteral("--fork"),
                              QStringLiteral("true")})
        == 0;
}

// The sandbox stays on where the engine can run with it, and is off only as
// root, without user namespaces, or when the user switched it off.
TEST(EngineSandbox, OnWhereTheEngineCanRunWithIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as root and as another user";
    const uid_t nobody = 65534;
    EXPECT_EQ(sandboxDecisionAs(0, nullptr, "running as root"), 1);
    // Both reasons apply here; the user's switch is the one reported, ahead of running as root.
    EXPECT_EQ(sandboxDecisionAs(0, "1", "switched off by QTWEBENGINE_DISABLE_SANDBOX"), 1);
    EXPECT_EQ(sandboxDecisionAs(nobody, "1", "switched off by QTWEBENGINE_DISABLE_SANDBOX"), 1);
    // The right answer depends on the machine's kernel settings, so it is found out separately
    // first.
    if (namespacesWorkFor(nobody))
        EXPECT_EQ(sandboxDecisionAs(nobody, nullptr, ""), 0);
    else
        EXPECT_EQ(sandboxDecisionAs(nobody, nullptr, "user namespaces are not available"), 1);
}

TEST(EnginePrepare, SandboxSwitchAndLogFile)
{
    QTemporaryDir dir;
    // prepare() moves the log of the whole process into dir, which is deleted at the end, so the
    // earlier path is put back last.
    const QString previousLog = applog::logFile();
    const QString log = dir.path() + QStringLiteral("/app.log");
    EngineSettings s = engine::defaultSettings();
    s.logFile = log;

    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // Set by hand, as the defaults depend on who runs the tests and where.
    s.noSandbox = false;
    s.noSandboxReason.clear();
    engine::prepare(s);
    EXPECT_TRUE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX").isEmpty());
    EXPECT_EQ(applog::logFile(), log);

    s.noSandbox = true;
    s.noSandboxReason = QStringLiteral("running as root");
    engine::prepare(s);
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Application Info: browser sandbox off: running as root\n")) << text.constData();
    // Both prepare() calls wrote to the same log, so a count of 1 shows that the first one, with
    // the sandbox on, did not log the line.
    EXPECT_EQ(text.count("browser sandbox off"), 1);
    applog::setLogFile(previousLog);
}

TEST(EngineSchemes, RegistrationAfterTheApplicationIsRefused)
{
    // The test's application object exists already.
    EXPECT_FALSE(engine::registerCustomScheme(QWebEngineUrlScheme("oxa-late")));
    // Qt returns a scheme with an empty name for one it does not know, so this shows that nothing
    // was registered.
    EXPECT_EQ(QWebEngineUrlScheme::schemeByName("oxa-late").name(), QByteArray());
}

// The argument is the one Chromium passes to its renderer processes; even so the answer is -1.
// argv ends in a null pointer that the count of 2 leaves out, as in main().
TEST(EngineProcess, NeverASubProcess)
{
    char arg0[] = "oxaclient";
    char arg1[] = "--type=renderer";
    char *argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(engine::executeSubProcess(2, argv), -1);
}

} // namespace
