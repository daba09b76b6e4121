// Single-instance start of the real client: a second start hands over to the
// first, the local protocol, a socket left behind by a crash, starts that race
// each other, a first instance that never answers, and the end of the
// program on SIGTERM.
#include "../../support/clientprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kReady = QStringLiteral("mainwindow show!");

// True when the process with pid logged a line holding text.
bool loggedBy(const QString &log, qint64 pid, const QString &text)
{
    const QString tag = QStringLiteral("[%1/").arg(pid);
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.startsWith(tag) && line.contains(text))
            return true;
    return false;
}

// Reads from socket until it holds at least n bytes or the peer is gone.
QByteArray readAtLeast(QLocalSocket &socket, int n)
{
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        got += socket.readAll();
        return got.size() >= n || socket.state() != QLocalSocket::ConnectedState;
    }, 15000);
    return got + socket.readAll();
}

// The answer to one show command sent on a fresh connection.
QByteArray askShow(const QString &socketPath, int answerSize)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return QByteArray("not connected");
    socket.write("CMD:show;");
    return readAtLeast(socket, answerSize);
}

class FirstInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(box.isValid());
        first = box.start();
        ASSERT_TRUE(box.waitForLog(kReady)) << box.log().toStdString();
        pidAnswer = QStringLiteral("RES:%1;").arg(first->processId()).toUtf8();
    }

    ClientSandbox box;
    QProcess *first = nullptr;
    QByteArray pidAnswer;
};

TEST_F(FirstInstance, SecondStartAsksTheFirstAndEnds)
{
    QProcess *second = box.start();
    const qint64 secondPid = second->processId(); // gone once it ended
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);

    const QString log = box.log();
    EXPECT_TRUE(loggedBy(log, first->processId(), QStringLiteral("Application Info: new local socket connected"))) << log.toStdString();
    EXPECT_TRUE(loggedBy(log, secondPid, QStringLiteral("Application Info: writing commands CMD:show;")));
    EXPECT_TRUE(loggedBy(log, secondPid, QStringLiteral("Application Info: show command response received, pid = %1, activating and quiting..")
                                             .arg(first->processId())));
    EXPECT_FALSE(loggedBy(log, secondPid, kReady));
    EXPECT_FALSE(loggedBy(log, secondPid, QStringLiteral("Application Error")));

    // The first keeps serving.
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(askShow(box.socketPath(), pidAnswer.size()), pidAnswer);
}

TEST_F(FirstInstance, CommandsAreCutAtSemicolons)
{
    struct Case
    {
        const char *name;
        QList<QByteArray> writes; // each sent after the previous one was read by the server
        int answers;
        const char *logged;
    };
    const Case cases[] = {
        {"split show", {"CMD:sh", "ow;"}, 1, nullptr},
        {"two in one read", {"CMD:show;CMD:show;"}, 2, nullptr},
        {"unknown command is answered", {"CMD:frobnicate;"}, 1, nullptr},
        {"piece without prefix", {"hello;CMD:show;"}, 1, "Application Error: unknown command hello passed in local socket"},
        {"trailing part waits", {"CMD:show;CM", "D:show;"}, 2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket socket;
        socket.connectToServer(box.socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        for (const QByteArray &w : c.writes) {
            socket.write(w);
            ASSERT_TRUE(socket.waitForBytesWritten(5000));
            QTest::qWait(50); // lets the pieces arrive as separate reads
        }
        // A last command marks the end: every answer before it is in order.
        socket.write("CMD:end;");
        QByteArray expected;
        for (int i = 0; i <= c.answers; ++i)
            expected += pidAnswer;
        EXPECT_EQ(readAtLeast(socket, expected.size()), expected);
        if (c.logged) {
            EXPECT_TRUE(box.log().contains(QString::fromUtf8(c.logged))) << box.log().toStdString();
        }
    }
}

TEST_F(FirstInstance, ClientThatNeverEndsACommandIsDropped)
{
    QLocalSocket socket;
    socket.connectToServer(box.socketPath());
    ASSERT_TRUE(socket.waitForConnected(5000));
    const QByteArray junk(64 * 1024, 'x');
    socket.write(junk);
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 15000));
    EXPECT_TRUE(box.waitForLog(QStringLiteral("without a command end, dropping it")));

    // Others are still served.
    EXPECT_EQ(askShow(box.socketPath(), pidAnswer.size()), pidAnswer);
}

TEST_F(FirstInstance, ServerIsPrivateToTheUser)
{
    const QFileInfo info(box.socketPath());
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.ownerId(), ::geteuid());
    EXPECT_FALSE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    const QFileInfo folder(QFileInfo(box.socketPath()).path());
    EXPECT_FALSE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                         | QFile::WriteOther | QFile::ExeOther));
}

TEST_F(FirstInstance, TerminateSignalEndsTheProgramCleanly)
{
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(box.socketPath()));
}

TEST(SingleInstance, SocketLeftByACrashedInstanceDoesNotBlock)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    // A bound socket file with nobody listening, as a killed instance leaves it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(box.socketPath()).path()));
    const QByteArray path = box.socketPath().toLocal8Bit();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(box.socketPath()));

    QProcess *client = box.start();
    ASSERT_TRUE(box.waitForLog(kReady)) << box.log().toStdString();
    EXPECT_TRUE(box.log().contains(QStringLiteral("Application Info: removing stale server")));

    const QByteArray answer = QStringLiteral("RES:%1;").arg(client->processId()).toUtf8();
    EXPECT_EQ(askShow(box.socketPath(), answer.size()), answer);
}

} // namespace

namespace {

// Starts let go at the same moment (they wait at a gate the test holds
// shut): in every round exactly one becomes the first instance, the others
// hand over to it and end.
TEST(SingleInstance, StartsAtTheSameMomentMakeOneFirstInstance)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    const QString gate = box.root() + QStringLiteral("/gate");
    box.setEnv(QStringLiteral("OXA_TEST_START_GATE"), gate);
    const int rounds = 6;
    const int starts = 3;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        QFile shut(gate);
        ASSERT_TRUE(shut.open(QIODevice::WriteOnly));
        ASSERT_EQ(::flock(shut.handle(), LOCK_EX), 0);
        QDir root(box.root());
        for (const QString &f : root.entryList({QStringLiteral("gate.ready.*")}))
            root.remove(f);

        std::vector<QProcess *> clients;
        std::vector<qint64> pids;
        for (int i = 0; i < starts; ++i) {
            clients.push_back(box.start());
            pids.push_back(clients.back()->processId());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return root.entryList({QStringLiteral("gate.ready.*")}).size() == starts; }, 60000));
        ::flock(shut.handle(), LOCK_UN);
        shut.close();

        // Each one either serves or has ended.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QString log = box.log();
            for (size_t i = 0; i < clients.size(); ++i)
                if (clients[i]->state() != QProcess::NotRunning && !loggedBy(log, pids[i], kReady))
                    return false;
            return true;
        }, 60000)) << box.log().toStdString();
        QTest::qWait(200); // a second first instance would show itself by now
        const QString log = box.log();
        int first = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (loggedBy(log, pids[i], kReady)) {
                ++first;
                EXPECT_EQ(clients[i]->state(), QProcess::Running);
            } else {
                if (clients[i]->state() != QProcess::NotRunning) {
                    EXPECT_TRUE(clients[i]->waitForFinished(30000));
                }
                EXPECT_EQ(clients[i]->exitCode(), 0);
                EXPECT_TRUE(loggedBy(log, pids[i], QStringLiteral("show command response received")));
            }
        }
        EXPECT_EQ(first, 1) << log.toStdString();
        for (QProcess *c : clients) {
            if (c->state() != QProcess::NotRunning) {
                ::kill(pid_t(c->processId()), SIGTERM);
                EXPECT_TRUE(c->waitForFinished(30000));
            }
        }
    }
}

// A first instance that takes the connection and never answers: the later
// start gives up after a few seconds, says so and ends with a failure.
TEST(SingleInstance, FirstInstanceThatNeverAnswersIsGivenUp)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(box.socketPath()).path()));
    QLocalServer frozen;
    ASSERT_TRUE(frozen.listen(box.socketPath()));
    QProcess *client = box.start();
    ASSERT_TRUE(client->waitForFinished(60000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_NE(client->exitCode(), 0);
    const QString log = box.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Application Error: no answer from the first instance within 5000 ms, quiting..")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(kReady));
}

// Another start of the client in box asks first to show its window and ends.
::testing::AssertionResult aLaterStartHandsOverTo(ClientSandbox &box, const QProcess *first)
{
    QProcess *later = box.start();
    const qint64 pid = later->processId();
    if (!later->waitForFinished(60000) || later->exitCode() != 0)
        return ::testing::AssertionFailure() << "the later start did not end cleanly\n" << box.log().toStdString();
    if (!loggedBy(box.log(), pid, QStringLiteral("show command response received, pid = %1").arg(first->processId())))
        return ::testing::AssertionFailure() << "no answer from the first instance\n" << box.log().toStdString();
    return ::testing::AssertionSuccess();
}

// Two starts of one user, one with a session's runtime folder and one
// without (started from a service or a shell that has none), meet.
TEST(SingleInstance, StartsWithAndWithoutRuntimeFolderMeet)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    QProcess *first = box.start();
    ASSERT_TRUE(box.waitForLog(kReady)) << box.log().toStdString();
    box.unsetEnv(QStringLiteral("XDG_RUNTIME_DIR"));
    EXPECT_TRUE(aLaterStartHandsOverTo(box, first));
}

// Another local user (a real uid of its own) who got to the shared
// temporary folder first, or into the client's folder there while it was open
// to everyone: it listens where the client looks for the first instance,
// answering every show command as if it were the first instance, or holds
// the first instance's lock.
class ForeignUser
{
public:
    enum class Plant {
        FolderAndSocket, // makes folder (its own, 0700) and serves at path
        Socket,          // serves at path
        HeldLock,        // holds a lock on the file at path
    };

    // False when that could not be done.
    bool start(uid_t uid, gid_t gid, Plant plant, const QString &folder, const QString &path)
    {
        const QByteArray dir = QFile::encodeName(folder);
        const QByteArray file = QFile::encodeName(path);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        if (size_t(file.size()) >= sizeof addr.sun_path)
            return false;
        memcpy(addr.sun_path, file.constData(), size_t(file.size()));
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the test process has threads.
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(1);
            if (plant == Plant::FolderAndSocket && ::mkdir(dir.constData(), 0700) != 0)
                ::_exit(2);
            if (plant == Plant::HeldLock) {
                const int lock = ::open(file.constData(), O_RDWR | O_CREAT, 0666);
                if (lock < 0 || ::fchmod(lock, 0666) != 0 || ::flock(lock, LOCK_EX) != 0)
                    ::_exit(3);
                const char ok = 1;
                if (::write(ready[1], &ok, 1) != 1)
                    ::_exit(4);
                for (;;)
                    ::pause();
            }
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (server < 0 || ::bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
                || ::chmod(file.constData(), 0777) != 0 || ::listen(server, 8) != 0)
                ::_exit(3);
            const char ok = 1;
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(4);
            for (;;) {
                const int client = ::accept(server, nullptr, nullptr);
                if (client < 0)
                    continue;
                char buf[64];
                if (::read(client, buf, sizeof buf) > 0) {
                    static const char answer[] = "RES:1;";
                    ssize_t ignored = ::write(client, answer, sizeof answer - 1);
                    (void)ignored;
                }
                ::close(client);
            }
        }
        ::close(ready[1]);
        char ok = 0;
        const bool started = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
        return started;
    }
    ~ForeignUser()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// True once the client shows its window; false when it ended without one.
bool readyOrEnded(const ClientSandbox &box, QProcess *client)
{
    (void)QTest::qWaitFor([&] { return box.log().contains(kReady) || client->state() == QProcess::NotRunning; }, 30000);
    return box.log().contains(kReady);
}

const QString kSocketName = QStringLiteral("Global_{776E7BB3-A590-447E-8C5F-21E6F2319DD3}");

// A sandbox whose private cache folder is too deep for a socket's address,
// and whose temporary folder is shared by every user, as /tmp is.
struct SharedTempSandbox
{
    SharedTempSandbox()
    {
        // Others may pass through the sandbox to its shared folder.
        ::chmod(QFile::encodeName(box.root()).constData(), 0711);
        tmp = box.root() + QStringLiteral("/tmp");
        QDir().mkpath(tmp);
        ::chmod(QFile::encodeName(tmp).constData(), 01777);
        box.setEnv(QStringLiteral("TMPDIR"), tmp);
        box.setEnv(QStringLiteral("XDG_CACHE_HOME"), box.root() + QStringLiteral("/cache/") + QString(100, QLatin1Char('c')));
    }
    ClientSandbox box;
    QString tmp;
};

// The folder the client would use in the shared temporary folder is
// another user's: the client passes it over for one of its own and starts,
// deaf to the other user's socket; a later start of the same user finds it.
TEST(SingleInstance, FolderPlantedByAnotherUserIsPassedOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another local user needs root";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    SharedTempSandbox sandbox;
    ASSERT_TRUE(sandbox.box.isValid());
    ForeignUser other;
    ASSERT_TRUE(other.start(nobody->pw_uid, nobody->pw_gid, ForeignUser::Plant::FolderAndSocket,
                            sandbox.tmp + QStringLiteral("/oxaclient-%1").arg(::geteuid()),
                            sandbox.tmp + QLatin1Char('/') + kSocketName));

    QProcess *first = sandbox.box.start();
    ASSERT_TRUE(readyOrEnded(sandbox.box, first)) << sandbox.box.log().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    const QString log = sandbox.box.log();
    EXPECT_FALSE(log.contains(QStringLiteral("show command response received"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("/oxaclient-%1 is not a private folder of this user, passed over").arg(::geteuid())))
        << log.toStdString();

    EXPECT_TRUE(aLaterStartHandsOverTo(sandbox.box, first));
}

// The client's own folder in the shared temporary folder, left open to
// everyone (0777) before: another user put a socket there that answers in
// place of a first instance, or a lock file it holds. The client closes the
// folder, clears what is not its own and starts as the first instance; a
// later start finds it.
TEST(SingleInstance, WhatAnotherUserLeftInTheFolderIsCleared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another local user needs root";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const auto plant : {ForeignUser::Plant::Socket, ForeignUser::Plant::HeldLock}) {
        SCOPED_TRACE(plant == ForeignUser::Plant::Socket ? "planted socket" : "held lock");
        SharedTempSandbox sandbox;
        ASSERT_TRUE(sandbox.box.isValid());
        const QString folder = sandbox.tmp + QStringLiteral("/oxaclient-%1").arg(::geteuid());
        ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        const QString socket = folder + QLatin1Char('/') + kSocketName;
        ForeignUser other;
        ASSERT_TRUE(other.start(nobody->pw_uid, nobody->pw_gid, plant, folder,
                                plant == ForeignUser::Plant::Socket ? socket : socket + QStringLiteral(".lock")));

        QProcess *first = sandbox.box.start();
        ASSERT_TRUE(readyOrEnded(sandbox.box, first)) << sandbox.box.log().toStdString();
        EXPECT_EQ(first->state(), QProcess::Running);
        EXPECT_FALSE(sandbox.box.log().contains(QStringLiteral("show command response received")))
            << sandbox.box.log().toStdString();
        EXPECT_TRUE(sandbox.box.log().contains(folder + QStringLiteral(" held 1 entries of other users, removed")))
            << sandbox.box.log().toStdString();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        EXPECT_TRUE(aLaterStartHandsOverTo(sandbox.box, first));
    }
}

// No private folder can hold the socket (every candidate path is too long
// for a socket's address): the client says so and runs as a lone instance.
TEST(SingleInstance, NoRoomForTheSocketRunsALoneInstance)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    const QString deep = box.root() + QLatin1Char('/') + QString(100, QLatin1Char('t'));
    ASSERT_TRUE(QDir().mkpath(deep));
    box.setEnv(QStringLiteral("TMPDIR"), deep);
    box.setEnv(QStringLiteral("XDG_CACHE_HOME"), box.root() + QStringLiteral("/cache/") + QString(100, QLatin1Char('c')));
    QProcess *client = box.start();
    ASSERT_TRUE(readyOrEnded(box, client)) << box.log().toStdString();
    EXPECT_EQ(client->state(), QProcess::Running);
    EXPECT_TRUE(box.log().contains(QStringLiteral("running as a lone instance"))) << box.log().toStdString();
}

} // namespace

