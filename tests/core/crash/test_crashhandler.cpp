// Crash dumps: the reporter is looked up in the application folder only and
// started with the dump path as its one argument; a real crash of the client
// leaves a minidump that the reporter receives.
#include "core/crashhandler.h"

#include "../../support/clientprocess.h"
#include "../../support/fdprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A stand-in reporter: records how many arguments it got and the first one.
bool writeReporter(const QString &path, const QString &outFile)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                .arg(outFile)
                .toUtf8());
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList waitForReport(const QString &outFile)
{
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(outFile); }, 30000))
        return {};
    QFile f(outFile);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

TEST(CrashReporterLookup, NamesResolveInTheApplicationFolderOnly)
{
    QTemporaryDir cwd;
    ASSERT_TRUE(cwd.isValid());
    // A reporter planted in the current folder must not be the one started.
    ASSERT_TRUE(writeReporter(cwd.path() + QStringLiteral("/CrashReporter"), cwd.path() + QStringLiteral("/planted")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(cwd.path());

    struct Case
    {
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("CrashReporter"), QCoreApplication::applicationDirPath() + QStringLiteral("/CrashReporter")},
        {QStringLiteral("sub/../CrashReporter"), QCoreApplication::applicationDirPath() + QStringLiteral("/CrashReporter")},
        {QStringLiteral("/opt/some where/Reporter"), QStringLiteral("/opt/some where/Reporter")},
    };
    for (const Case &c : cases) {
        CrashHandler::instance()->setReporter(c.name);
        EXPECT_EQ(QFile::decodeName(CrashHandler::instance()->reporterPath()), c.expected) << c.name.toStdString();
    }

    // Too long for the fixed buffer: no reporter rather than a cut path.
    CrashHandler::instance()->setReporter(QLatin1Char('/') + QString(1100, QLatin1Char('a')));
    EXPECT_TRUE(CrashHandler::instance()->reporterPath().isEmpty());

    QDir::setCurrent(previous);
}

TEST(CrashReporterLaunch, PassesThePathAsOneArgument)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/oxa crash XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString reporter = dir.path() + QStringLiteral("/Crash Reporter");
    const QString out = dir.path() + QStringLiteral("/report");
    ASSERT_TRUE(writeReporter(reporter, out));

    const QByteArray dump = QFile::encodeName(dir.path() + QStringLiteral("/a b.dmp"));
    launchCrashReporter(QFile::encodeName(reporter).constData(), dump.constData());
    const QStringList report = waitForReport(out);
    ASSERT_EQ(report.size(), 2);
    EXPECT_EQ(report[0], QStringLiteral("1"));
    EXPECT_EQ(report[1], QFile::decodeName(dump));
}

TEST(CrashReporterLaunch, MissingProgramIsReportedOnStandardError)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int savedErr = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    launchCrashReporter("/nonexistent/CrashReporter", "x.dmp");
    ::dup2(savedErr, 2);
    ::close(savedErr);

    // The child holds the pipe's other end until it exits.
    QByteArray text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, int(n));
    ::close(fds[0]);
    EXPECT_EQ(text, QByteArray("CreateProcess failed (2).\n"));
}

// The reporter gets the dump's path and none of the crashed client's
// descriptors (its engine files, pipes, sockets) but the standard three.
TEST(CrashDump, CrashOfTheClientLeavesAMinidumpForTheReporter)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    // A copy of the application folder, with blanks in its path and a
    // stand-in reporter; another reporter waits in the current folder.
    const QString appDir = box.root() + QStringLiteral("/app folder");
    ASSERT_TRUE(QDir().mkpath(appDir));
    const QString program = appDir + QStringLiteral("/oxaclient");
    if (::link(QFile::encodeName(clientProgram()).constData(), QFile::encodeName(program).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(clientProgram(), program));
    }
    const QString reporter = appDir + QStringLiteral("/CrashReporter");
    const QString planted = box.root() + QStringLiteral("/planted");
    ASSERT_TRUE(installProbe(reporter));
    ASSERT_TRUE(writeReporter(box.cwd() + QStringLiteral("/CrashReporter"), planted));

    box.setEnv(QStringLiteral("OXA_TEST"), QStringLiteral("1"));
    box.setEnv(QStringLiteral("OXA_TEST_CRASH"), QStringLiteral("1"));
    QProcess *client = box.start(program);
    ASSERT_TRUE(client->waitForFinished(60000));
    EXPECT_EQ(client->exitStatus(), QProcess::CrashExit);

    ProbeReport report;
    ASSERT_TRUE(waitForProbe(reporter, &report)) << "reporter not started";
    ASSERT_EQ(report.arguments.size(), 1);
    const QFileInfo dump(report.arguments[0]);
    EXPECT_EQ(dump.absolutePath(), appDir);
    EXPECT_EQ(dump.suffix(), QStringLiteral("dmp"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4,8}){4}$"))
                    .match(dump.completeBaseName())
                    .hasMatch())
        << dump.fileName().toStdString();
    QFile f(dump.filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(4), QByteArray("MDMP"));
    EXPECT_FALSE(QFileInfo::exists(planted));
    EXPECT_EQ(inherited(report), QList<int>()) << "descriptors of the client reached the reporter";
}

} // namespace
