// What the emulated device library keeps across processes: a change reaches
// its state file while the process still runs and without any later call,
// the last change is kept at exit, the file is always whole, and without a
// file named the devices live in the user's private cache folder.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;

class PersistenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("OXA_DEVICE_LIB_DIR"), QStringLiteral(OXA_APP_DIR));
        m_env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
        m_env.insert(QStringLiteral("OXA_EMULATOR_STATE"), statePath());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QString statePath() const { return m_dir.filePath(QStringLiteral("emulator.json")); }

    // What the probe writes on its error channel is shown, or kept for the
    // test to read.
    void start(QProcess &p, const QStringList &args, bool keepErrors = false)
    {
        p.setProcessEnvironment(m_env);
        p.setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(OXA_EMULATOR_PROBE), args);
        ASSERT_TRUE(p.waitForStarted(kWaitMs));
    }

    // Runs the probe to its end; its output (and its error output in *errors).
    QString run(const QStringList &args, QString *errors = nullptr)
    {
        QProcess p;
        start(p, args, errors != nullptr);
        EXPECT_TRUE(p.waitForFinished(kWaitMs));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString();
        if (errors)
            *errors = QString::fromLocal8Bit(p.readAllStandardError());
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }

    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void put(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // The keyboard's property as the state file holds it (hexadecimal), or
    // "broken" when the file is not a whole state.
    static QString stored(const QString &path, int index)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        if (!doc.isObject())
            return QStringLiteral("broken");
        const QJsonObject keyboard = doc.object().value("devices").toArray().at(0).toObject();
        return keyboard.value("properties").toObject().value(QString::number(index)).toString();
    }

    // length bytes of the keyboard's memory from address as the state file
    // holds them (a page it lacks is zeros).
    static QByteArray storedMemory(const QString &path, int address, int length)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        const QJsonObject keyboard = QJsonDocument::fromJson(f.readAll()).object().value("devices").toArray().at(0).toObject();
        const QJsonObject pages = keyboard.value("memory").toObject();
        QByteArray out(length, 0);
        for (auto it = pages.begin(); it != pages.end(); ++it) {
            const int page = it.key().toInt();
            const QByteArray bytes = QByteArray::fromHex(it.value().toString().toLatin1());
            for (int i = 0; i < bytes.size(); ++i)
                if (page + i >= address && page + i < address + length)
                    out[page + i - address] = bytes[i];
        }
        return out;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

// Two changes in a row: the second one too is in the file while the process
// waits, with no call after it.
TEST_F(PersistenceTest, ChangesAreSavedWhileTheProcessRuns)
{
    QProcess p;
    start(p, {"write", "60", "0a0b0c", "010203", "hold"});
    ASSERT_TRUE(p.waitForReadyRead(kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored(statePath(), 60) == "010203"; }, kWaitMs))
        << stored(statePath(), 60).toStdString();
    EXPECT_EQ(p.state(), QProcess::Running);
    p.kill();
    p.waitForFinished(kWaitMs);
    EXPECT_EQ(run({"read", "60"}), "0x01,0x02,0x03");
}

TEST_F(PersistenceTest, TheLastChangeIsSavedAtExit)
{
    run({"write", "61", "aabbcc"});
    run({"write", "61", "ddeeff"});
    EXPECT_EQ(stored(statePath(), 61), "ddeeff");
}

// The file is replaced whole: a reader never finds half a state, and no side
// file stays behind.
TEST_F(PersistenceTest, TheFileIsAlwaysWhole)
{
    run({"write", "60", "0000"});
    QProcess p;
    start(p, {"churn", "1500"});
    int reads = 0;
    while (p.state() != QProcess::NotRunning) {
        const QString value = stored(statePath(), 60);
        ASSERT_NE(value, "broken");
        ASSERT_EQ(value.size(), 4);
        ++reads;
        p.waitForFinished(5);
    }
    EXPECT_GT(reads, 10);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"emulator.json"});
}

// A thread still calling the library while the process ends finds it whole.
TEST_F(PersistenceTest, ExitWhileAnotherThreadWrites)
{
    for (int i = 0; i < 5; ++i) {
        run({"exit-while-writing"});
        EXPECT_EQ(stored(statePath(), 61).size(), 2);
    }
}

// Without a state file named, the devices live in the private cache folder:
// what one run writes, the next one reads.
TEST_F(PersistenceTest, WithoutAFileNamedTheUsersCacheFolderKeepsTheDevices)
{
    m_env.remove(QStringLiteral("OXA_EMULATOR_STATE"));
    const QString folder = m_dir.filePath(QStringLiteral("cache/oxaclient"));
    run({"write", "62", "c0ffee"});
    EXPECT_EQ(stored(folder + QStringLiteral("/emulator.json"), 62), "c0ffee");
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    EXPECT_FALSE(QFileInfo(folder).permissions() & others);
    EXPECT_EQ(run({"read", "62"}), "0xc0,0xff,0xee");
    EXPECT_FALSE(QFile::exists(statePath()));
}

// Two processes that both read the file before either saves: each one's
// change is in the file afterwards.
TEST_F(PersistenceTest, TwoProcessesWritingOneFileLoseNothing)
{
    run({"write", "60", "0000"});
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QByteArray a = QByteArray::number(0x1000 + round, 16), b = QByteArray::number(0x2000 + round, 16);
        QProcess first, second;
        start(first, {"race", "60", a});
        start(second, {"race", "61", b});
        for (QProcess *p : {&first, &second})
            ASSERT_TRUE(QTest::qWaitFor([p] { return p->canReadLine() || p->waitForReadyRead(10); }, kWaitMs));
        first.write("go\n");
        second.write("go\n");
        for (QProcess *p : {&first, &second}) {
            ASSERT_TRUE(p->waitForFinished(kWaitMs));
            EXPECT_EQ(p->exitCode(), 0);
        }
        EXPECT_EQ(stored(statePath(), 60), QString::fromLatin1(a));
        EXPECT_EQ(stored(statePath(), 61), QString::fromLatin1(b));
    }
}

// A process killed while it saves a large file leaves the file as it was,
// and the side file it was writing goes with the next save: kills do not
// pile up copies of the state in the folder.
TEST_F(PersistenceTest, AProcessKilledWhileSavingLeavesTheFileWholeAndNoSideFile)
{
    run({"write", "60", "0000"});
    QJsonObject root = QJsonDocument::fromJson(contents(statePath())).object();
    QJsonArray devices = root.value("devices").toArray();
    QJsonObject keyboard = devices.at(0).toObject();
    QJsonObject memory;
    const QString page(512, QLatin1Char('a'));
    for (int i = 0; i < 10000; ++i)
        memory.insert(QString::number(0x100000 + i * 256), page);
    keyboard.insert("memory", memory);
    devices.replace(0, keyboard);
    root.insert("devices", devices);
    ASSERT_NO_FATAL_FAILURE(put(statePath(), QJsonDocument(root).toJson()));

    const auto sideFiles = [this] {
        return QDir(m_dir.path()).entryList({QStringLiteral(".emulator.json.*")}, QDir::Files | QDir::Hidden);
    };
    int killedMidway = 0;
    for (int round = 0; round < 10 && killedMidway < 2; ++round) {
        SCOPED_TRACE(round);
        const QStringList left = sideFiles();
        const auto newSideFile = [&] {
            for (const QString &name : sideFiles())
                if (!left.contains(name))
                    return name;
            return QString();
        };
        QProcess p;
        start(p, {"churn", "60000"});
        QElapsedTimer waited;
        waited.start();
        QString side;
        while ((side = newSideFile()).isEmpty() && waited.elapsed() < kWaitMs)
            ::usleep(200);
        ASSERT_FALSE(side.isEmpty());
        ::kill(pid_t(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(kWaitMs));
        killedMidway += sideFiles().contains(side);
        const QString value = stored(statePath(), 60);
        ASSERT_NE(value, "broken");
        EXPECT_EQ(value.size(), 4);
    }
    ASSERT_GT(killedMidway, 0) << "no kill came while a save was being written";
    run({"write", "61", "aa"});
    EXPECT_TRUE(sideFiles().isEmpty()) << sideFiles().join(' ').toStdString();
    EXPECT_EQ(stored(statePath(), 61), "aa");
    EXPECT_EQ(storedMemory(statePath(), 0x100000 + 9999 * 256, 2), QByteArray("\xaa\xaa"));
}

// Another process's save of a large file holds the folder's lock for
// seconds: a change is saved once it is done, by a process that runs on and
// by one that ends meanwhile, whose exit waits for it. Nothing is dropped.
TEST_F(PersistenceTest, AChangeWaitsForAnotherProcessesLongSave)
{
    for (const bool exits : {false, true}) {
        SCOPED_TRACE(exits);
        run({"write", "60", "0000"});
        const int folder = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(::flock(folder, LOCK_EX), 0);
        QProcess p;
        start(p, exits ? QStringList{"write", "60", "0a0b"} : QStringList{"write", "60", "0a0b", "hold"}, true);
        QByteArray errors;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            errors += p.readAllStandardError();
            return errors.contains("waiting for another process's save");
        }, kWaitMs)) << errors.toStdString();
        QTest::qWait(1500); // the old limit of 2 s is long past
        EXPECT_EQ(p.state(), QProcess::Running);
        EXPECT_EQ(stored(statePath(), 60), "0000");
        ::close(folder); // ends the lock
        EXPECT_TRUE(QTest::qWaitFor([&] { return stored(statePath(), 60) == "0a0b"; }, kWaitMs));
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(kWaitMs));
        EXPECT_EQ(p.exitCode(), 0);
        errors += p.readAllStandardError();
        EXPECT_FALSE(errors.contains("was not saved")) << errors.toStdString();
        EXPECT_EQ(stored(statePath(), 60), "0a0b");
    }
}

// Two processes write the two first macro places of a keyboard, both in one
// memory page, at the same time, round after round: each keeps the other's.
TEST_F(PersistenceTest, TwoProcessesWritingOnePageOfMemoryLoseNothing)
{
    run({"write", "60", "0000"});
    const int places[2] = {0x1318, 0x13e0};
    QProcess writers[2];
    for (int i = 0; i < 2; ++i)
        start(writers[i], {"macros", QString::number(places[i], 16)});
    int lost = 0;
    for (int round = 0; round < 200; ++round) {
        for (QProcess &w : writers)
            w.write(QByteArray::number(round) + '\n');
        QByteArray written[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return writers[i].canReadLine() || writers[i].waitForReadyRead(10); }, kWaitMs))
                << round;
            written[i] = QByteArray::fromHex(writers[i].readLine().trimmed());
            ASSERT_EQ(written[i].size(), 200);
        }
        const QByteArray memory = storedMemory(statePath(), 0x1300, 0x200);
        for (int i = 0; i < 2; ++i)
            lost += memory.mid(places[i] - 0x1300, 200) != written[i];
    }
    EXPECT_EQ(lost, 0) << "macros lost of 400";
    for (QProcess &w : writers) {
        w.closeWriteChannel();
        ASSERT_TRUE(w.waitForFinished(kWaitMs));
        EXPECT_EQ(w.exitCode(), 0);
    }
}

// A write covers the first bytes of a property: one that wrote fewer bytes
// after another wrote more leaves the rest of the other's, as on a device.
TEST_F(PersistenceTest, AShorterWriteOfAPropertyKeepsTheRestOfALongerOne)
{
    run({"write", "60", "00000000"});
    QProcess later;
    start(later, {"race", "60", "5566"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.canReadLine() || later.waitForReadyRead(10); }, kWaitMs));
    run({"write", "60", "11223344"});
    later.write("go\n");
    ASSERT_TRUE(later.waitForFinished(kWaitMs));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(stored(statePath(), 60), "55663344");
}

// Another user who can write the state file's folder replaces the file by a
// link, or by a file of their own: the next save writes neither, and says so.
TEST_F(PersistenceTest, ASaveNeverFollowsALinkNorReplacesAnotherUsersFile)
{
    struct Case
    {
        const char *name;
        bool link;
    };
    for (const Case &c : {Case{"link", true}, Case{"another user's file", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.link && ::geteuid() != 0) {
            std::cout << "skipped: only root can give a file to another user\n";
            continue;
        }
        QFile::remove(statePath());
        run({"write", "60", "0101"});
        QProcess p;
        start(p, {"race", "60", "0202"}, true);
        ASSERT_TRUE(p.waitForReadyRead(kWaitMs));

        const QString target = m_dir.filePath(QStringLiteral("target.json"));
        const QByteArray planted = c.link ? QByteArray("not the emulator's") : contents(statePath());
        if (c.link) {
            ASSERT_NO_FATAL_FAILURE(put(target, planted));
            ASSERT_TRUE(QFile::remove(statePath()));
            ASSERT_TRUE(QFile::link(target, statePath()));
        } else {
            ASSERT_EQ(::chown(QFile::encodeName(statePath()).constData(), 65534, 65534), 0);
        }
        p.write("go\n");
        ASSERT_TRUE(p.waitForFinished(kWaitMs));
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(errors.contains(QStringLiteral("state file %1 was not saved").arg(statePath()))) << errors.toStdString();
        if (c.link) {
            EXPECT_EQ(contents(target), planted);
            EXPECT_TRUE(QFileInfo(statePath()).isSymLink());
        } else {
            EXPECT_EQ(contents(statePath()), planted);
            EXPECT_EQ(QFileInfo(statePath()).ownerId(), 65534u);
        }
        QFile::remove(statePath());
    }
}

// A file that holds no state leaves the process without devices, and says
// why; the file stays as it is.
TEST_F(PersistenceTest, AnUnreadableFileIsNamedAndLeftAsItIs)
{
    run({"write", "60", "0a0b"});
    const QByteArray whole = contents(statePath());
    const struct
    {
        const char *name;
        QByteArray text;
        const char *why;
    } cases[] = {
        {"empty", QByteArray(), "it is empty"},
        {"cut short", whole.left(whole.size() / 2), "it is no JSON"},
        {"an array", "[]", "it holds no JSON object"},
        {"text", "devices", "it is no JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(put(statePath(), c.text));
        QString errors;
        run({"read", "60"}, &errors);
        EXPECT_TRUE(errors.contains(QStringLiteral("state file %1 was not read").arg(statePath())))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QLatin1String(c.why))) << errors.toStdString();
        EXPECT_EQ(contents(statePath()), c.text);
    }
}

} // namespace
