/*
 * Checks the form of log lines, how text from outside is contained in them, and the process-wide
 * state of the application. The tests that write lines point the log at a temporary file, write,
 * move the log away again and only then read the file back. Log file, minimum level and
 * environment outlive a test, so they are reset at its end, while the quit flag stays set. The
 * quit test works only in a process that has no application object and has not been asked to quit
 * yet.
 */
#include "core/appglobals.h"
#include "core/applog.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(AppLog, LinesCarryUnitNameAndLine)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/app.log");
    applog::setLogFile(file);
    // __LINE__ + 1 is the number of the next line, so nothing may come between this and APP_LOG.
    const int line = __LINE__ + 1;
    APP_LOG(QStringLiteral("Application Info: hello %1").arg(1));
    // Minimum level 1 shuts out the INFO lines that APP_LOG writes.
    applog::setMinLevel(1);
    APP_LOG(QStringLiteral("dropped"));
    applog::setMinLevel(0);
    applog::setLogFile(QString());

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(":INFO:test_appglobals(%1)] Application Info: hello 1\n").arg(line))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("dropped")));
}

// Texts that pages, packages and servers chose reach the log inside their
// line: a NUL does not make the file binary, a line end forges no line.
TEST(AppLog, EveryTextStaysOnItsLine)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/app.log");
    applog::setLogFile(file);
    const QString chosen = QStringLiteral("a") + QChar(0) + QStringLiteral("b\n[1/2:3:INFO:application(9)] forged\r\x1b[2Jc\td\x7f");
    APP_LOG(QStringLiteral("Update Error: name '%1' refused").arg(chosen));
    applog::setLogFile(QString());

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The one line end is the log's own. NUL, line feed, carriage return, escape and delete come
    // out as \x00, \x0a, \x0d, \x1b and \x7f, while the tab stays as it is.
    EXPECT_EQ(bytes.count('\n'), 1) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains('\0'));
    EXPECT_TRUE(bytes.endsWith("name 'a\\x00b\\x0a[1/2:3:INFO:application(9)] forged\\x0d\\x1b[2Jc\td\\x7f' refused\n"))
        << bytes.toStdString();
}

TEST(AppLog, UnitNameStripsFolderAndExtension)
{
    EXPECT_EQ(applog::unitName("/a/b/core/application.cpp"), QStringLiteral("application"));
    EXPECT_EQ(applog::unitName("commonfiledownloader.cpp"), QStringLiteral("commonfiledownloader"));
    EXPECT_EQ(applog::unitName("updateDlg"), QStringLiteral("updateDlg"));
}

// Defined in applog_unitname.cpp; returns the line number of its own APP_LOG call so that the test
// can expect it.
int logFromPartOfUnit(const QString &text);

TEST(AppLog, PartOfALargerUnitLogsUnderTheUnitsName)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/app.log");
    applog::setLogFile(file);
    const int line = logFromPartOfUnit(QStringLiteral("Application Info: executing x"));
    applog::setLogFile(QString());

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(":INFO:updateDlg(%1)] Application Info: executing x\n").arg(line)))
        << text.toStdString();
}

TEST(AppGlobals, QuitBeforeInstanceOnlySetsFlag)
{
    EXPECT_EQ(appInstance(), nullptr);
    EXPECT_EQ(appMainWindow(), nullptr);
    EXPECT_FALSE(appQuitting());
    appQuit();
    EXPECT_TRUE(appQuitting());
    appQuit(); // a second call changes nothing
    EXPECT_TRUE(appQuitting());
}

TEST(AppGlobals, PrivateTempFolderIsOwnerOnly)
{
    QTemporaryDir home;
    // Set before the call, so that the folder is made below the temporary home and not in the
    // user's real cache.
    qputenv("XDG_CACHE_HOME", home.path().toUtf8());
    const QString dir = appPrivateTempPath();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(dir.startsWith(home.path()));
    const QFile::Permissions p = QFileInfo(dir).permissions();
    EXPECT_FALSE(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    qunsetenv("XDG_CACHE_HOME");
}
