// The application object in a process of its own per case: quitting before
// the event loop runs, the start-hidden switch, the server name and the
// shut-down of the main-window accessor.
#include "app/application.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each child gets private runtime and cache folders.
void isolate(QTemporaryDir &dir)
{
    const QString run = dir.path() + QStringLiteral("/run");
    ::mkdir(QFile::encodeName(run).constData(), 0700);
    // The variables must be set before the Application is constructed, because whatever reads the
    // environment during construction would otherwise see the real user's folders.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Builds one Application with the given arguments, passes it to body and returns body's result.
// Callers call std::exit only with the returned value: std::exit does not unwind the stack, so
// exiting inside body would skip the destructors of app and dir and leave the temporary folder
// behind. Since app is declared after dir, it is destroyed while the folder still exists.
int runApp(QList<QByteArray> args, const std::function<int(Application &)> &body)
{
    QTemporaryDir dir;
    isolate(dir);
    args.prepend("app_application_tests");
    // The pointers refer to buffers owned by args, so they are collected after the prepend and
    // through a reference; a by-value loop variable would leave them dangling. As a parameter,
    // args outlives app.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    int argc = int(argv.size());
    Application app(argc, argv.data());
    return body(app);
}

TEST(ApplicationDeathTest, QuitBeforeTheEventLoopStillEndsIt)
{
    // The child exits with 7 only if exec() returned 0 and appQuitting() still holds after the
    // Application is destroyed. An ordinary exit with 0 therefore cannot pass for success.
    EXPECT_EXIT(
        {
            const int rc = runApp({}, [](Application &app) {
                app.startSingleInstance();
                appQuit();
                return app.exec();
            });
            std::exit(rc == 0 && appQuitting() ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(ApplicationDeathTest, QuitWithACodeEndsTheEventLoopWithIt)
{
    EXPECT_EXIT(
        {
            const int rc = runApp({}, [](Application &app) {
                app.startSingleInstance();
                appQuit(3);
                appQuit(0); // the first call decides
                return app.exec();
            });
            std::exit(rc);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(ApplicationDeathTest, AutostartSwitchIsOneExactArgument)
{
    struct Case
    {
        QList<QByteArray> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"-autostart"}, true},
        {{"x", "-autostart", "y"}, true},
        {{"-Autostart"}, false},
        {{"--autostart"}, false},
        {{"-autostart=1"}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // In the threadsafe style the child runs this test again from its start and executes only
        // the statement of the matching iteration, so the order of cases must be the same on every
        // run.
        EXPECT_EXIT(
            {
                const int rc = runApp(c.args, [](Application &app) {
                    // Each accessor has its own bit: 1 for the member, 2 for the free function.
                    // Agreement gives 3 or 0, while a disagreement gives 1 or 2 and fails
                    // whichever value c.hidden has.
                    return (app.startHidden() ? 1 : 0) + (appStartHidden() ? 2 : 0);
                });
                std::exit(rc);
            },
            ::testing::ExitedWithCode(c.hidden ? 3 : 0), "");
    }
}

TEST(ApplicationDeathTest, ShutdownClearsTheMainWindowAccessorFirst)
{
    EXPECT_EXIT(
        {
            const int rc = runApp({}, [](Application &app) {
                setAppInstance(&app);
                // Only the address matters, as a non-null pointer. No Window lives there, so
                // nothing reached during the test may dereference it.
                static char fakeWindow;
                setAppMainWindow(reinterpret_cast<Window *>(&fakeWindow));
                // Without this check the final null test would also pass if the accessor had never
                // been set. Exit code 1 marks that case, 2 a pointer that survived shutdown().
                if (!appMainWindow())
                    return 1;
                app.shutdown();
                return appMainWindow() == nullptr && app.mainWindow() == nullptr ? 7 : 2;
            });
            std::exit(rc);
        },
        ::testing::ExitedWithCode(7), "");
}

// Every start of one user meets at the same socket, whether or not its
// environment names a runtime folder.
TEST(ApplicationServerName, SocketLivesInThePrivateFolderWhateverTheRuntimeFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString run = dir.path() + QStringLiteral("/run");
    ASSERT_EQ(::mkdir(QFile::encodeName(run).constData(), 0700), 0);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));

    const QString expected = dir.path() + QStringLiteral("/cache/oxaclient/Global_{776E7BB3-A590-447E-8C5F-21E6F2319DD3}");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    EXPECT_EQ(Application::localServerName(), expected);
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Application::localServerName(), expected);
    EXPECT_EQ(Application::instanceLockName(), expected + QStringLiteral(".lock"));
    const QFileInfo folder(dir.path() + QStringLiteral("/cache/oxaclient"));
    EXPECT_FALSE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther));

    // A cache folder too deep for a socket's address: the user's own folder
    // in the temporary folder instead, the same for every start.
    const QString deep = dir.path() + QLatin1Char('/') + QString(80, QLatin1Char('d'));
    // The fixed parts alone exceed the limit: a slash and 80 letters make 81 bytes, the client's
    // folder and socket name add 56, giving 137 before the temporary path is counted.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(deep));
    const QByteArray tmp = qgetenv("TMPDIR");
    // QDir::tempPath() follows TMPDIR, so the fallback folder lands inside dir and is removed with
    // it.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString shortName = Application::localServerName();
    EXPECT_EQ(shortName, QDir::tempPath() + QStringLiteral("/oxaclient-%1/Global_{776E7BB3-A590-447E-8C5F-21E6F2319DD3}").arg(::geteuid()));
    // A Linux socket address holds 108 bytes including the terminating zero, so 107 is the longest
    // name that fits.
    EXPECT_LT(QFile::encodeName(shortName).size(), 108);
    EXPECT_FALSE(QFileInfo(QFileInfo(shortName).path()).permissions()
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther));
    qunsetenv("XDG_CACHE_HOME");
    if (tmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmp);
}

} // namespace

// The threadsafe style starts the test binary afresh for each death test, so no child inherits
// threads or application state from an earlier case. It is set after InitGoogleTest, and so
// overrides a style given on the command line.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    return RUN_ALL_TESTS();
}
