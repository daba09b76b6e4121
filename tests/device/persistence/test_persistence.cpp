// What the emulated device library keeps across processes: a change reaches
// its state file while the process still runs and without any later call,
// the last change is kept at exit, the file is always whole, and without a
// file named the devices live in the user's private cache folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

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

    void start(QProcess &p, const QStringList &args)
    {
        p.setProcessEnvironment(m_env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(OXA_EMULATOR_PROBE), args);
        ASSERT_TRUE(p.waitForStarted(kWaitMs));
    }

    // Runs the probe to its end; its output.
    QString run(const QStringList &args)
    {
        QProcess p;
        start(p, args);
        EXPECT_TRUE(p.waitForFinished(kWaitMs));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString();
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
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

} // namespace
