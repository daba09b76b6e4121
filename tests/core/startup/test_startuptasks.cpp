/*
 * Runs the start-up helpers against real files in temporary folders and against device tables
 * built in memory. writeFile and readFile set up and inspect the folders, and deviceTable lays out
 * bytes in the format that readDeviceRecords takes apart. The replaceUpdater tests check the
 * return value together with the files left behind, since a failed replacement must leave both the
 * old target and the new copy in place.
 */
#include "core/startuptasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Has to return void because ASSERT_TRUE returns without a value. A failed open ends only this
// helper, and the calling test goes on. The QFile destructor closes the file, so the bytes are
// written out when the call returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Entry {
    QByteArray identity;
    QByteArray version;
};

// The table is 2 count bytes plus 20 entries of 2105 bytes, 42102 in total, filled with zeros. An
// entry holds the identity at its start and the version 40 bytes in, so entry 1 is at 2107 and its
// version at 2147. count is written as given, which lets a test make it disagree with entries.
// Callers must keep to 20 entries and to identities of at most 40 bytes.
QByteArray deviceTable(int count, const QList<Entry> &entries)
{
    QByteArray table(42102, '\0');
    qToLittleEndian<quint16>(quint16(count), table.data());
    for (int i = 0; i < entries.size(); ++i) {
        char *e = table.data() + 2 + i * 2105;
        memcpy(e, entries[i].identity.constData(), size_t(entries[i].identity.size()));
        memcpy(e + 40, entries[i].version.constData(), size_t(entries[i].version.size()));
    }
    return table;
}

} // namespace

TEST(MakePath, CreatesMissingLevelsFromTheTop)
{
    QTemporaryDir dir;
    const QString deep = dir.path() + QStringLiteral("/a/b/c");
    makePath(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    makePath(deep + QStringLiteral("/")); // existing: nothing to do, no harm
    EXPECT_TRUE(QFileInfo(deep).isDir());
}

TEST(ReplaceUpdater, NewCopyReplacesTheUpdaterAndIsRemoved)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/Updater.exe", "old");
    writeFile(dir.path() + "/Updater-new.exe", "new updater");
    EXPECT_TRUE(replaceUpdater(dir.path(), 30, 0));
    EXPECT_EQ(readFile(dir.path() + "/Updater.exe"), QByteArray("new updater"));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Updater-new.exe"));
}

// The copy is the new file, mode included: an updater that could be started
// still can, whether or not an older one was there.
TEST(ReplaceUpdater, CopyKeepsTheNewFilesMode)
{
    for (const bool olderThere : {false, true}) {
        SCOPED_TRACE(olderThere ? "older updater there" : "no updater yet");
        QTemporaryDir dir;
        if (olderThere) {
            writeFile(dir.path() + "/Updater.exe", "old");
            // The older file gets a mode without execute permission, so a result that inherited
            // the target's mode would differ from the one expected.
            ASSERT_TRUE(QFile::setPermissions(dir.path() + "/Updater.exe", QFile::ReadOwner | QFile::WriteOwner));
        }
        writeFile(dir.path() + "/Updater-new.exe", "#!/bin/sh\n");
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
            | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup;
        ASSERT_TRUE(QFile::setPermissions(dir.path() + "/Updater-new.exe", mode));
        EXPECT_TRUE(replaceUpdater(dir.path(), 30, 0));
        EXPECT_EQ(QFile::permissions(dir.path() + "/Updater.exe"), mode);
        EXPECT_TRUE(QFileInfo(dir.path() + "/Updater.exe").isExecutable());
    }
}

TEST(ReplaceUpdater, NothingToDoWithoutNewCopy)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/Updater.exe", "old");
    EXPECT_FALSE(replaceUpdater(dir.path(), 30, 0));
    EXPECT_EQ(readFile(dir.path() + "/Updater.exe"), QByteArray("old"));
}

TEST(ReplaceUpdater, TargetThatCannotBeReplacedKeepsBothFiles)
{
    QTemporaryDir dir;
    // A folder in the updater's place cannot be overwritten by a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Updater.exe"));
    writeFile(dir.path() + "/Updater-new.exe", "new updater");
    EXPECT_FALSE(replaceUpdater(dir.path(), 3, 1));
    EXPECT_TRUE(QFileInfo(dir.path() + "/Updater.exe").isDir());
    EXPECT_EQ(readFile(dir.path() + "/Updater-new.exe"), QByteArray("new updater"));
}

TEST(DeviceRecords, IdentityToVersion)
{
    struct Case {
        const char *name;
        int count;
        QList<Entry> entries;
        QMap<QString, QString> expected;
    };
    // With a count of 500, the entries after the first are all zero, share the empty identity and
    // so fold into a single empty record. The fields with an inner zero need explicit lengths,
    // since QByteArray would otherwise stop at that zero.
    const QList<Case> cases = {
        {"empty table", 0, {}, {}},
        {"two devices", 2, {{"KB-1", "V1.0"}, {"MS-2", "V2.0"}}, {{"KB-1", "V1.0"}, {"MS-2", "V2.0"}}},
        {"same identity twice keeps the later", 2, {{"KB-1", "V1.0"}, {"KB-1", "V1.1"}}, {{"KB-1", "V1.1"}}},
        {"count beyond the table is capped", 500, {{"KB-1", "V1.0"}}, {{"KB-1", "V1.0"}, {"", ""}}},
        {"fields end at the first zero", 1, {{QByteArray("KB\0junk", 7), QByteArray("V9\0x", 4)}}, {{"KB", "V9"}}},
        {"version fills its 18 bytes", 1, {{"KB", "123456789012345678"}}, {{"KB", "123456789012345678"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readDeviceRecords(deviceTable(c.count, c.entries)), c.expected) << c.name;
}

TEST(DeviceRecords, ShortBufferReadsOnlyWhatIsThere)
{
    QByteArray table = deviceTable(3, {{"KB-1", "V1.0"}, {"MS-2", "V2.0"}});
    // Cuts at byte 2167. The second entry starts at 2107 and its 18-byte version runs from 2147 to
    // 2164; the third would start at 4212.
    table.truncate(2 + 2105 + 60); // the second entry's version is complete, the third is missing
    const QMap<QString, QString> records = readDeviceRecords(table);
    EXPECT_EQ(records.size(), 2);
    EXPECT_EQ(records.value("MS-2"), QStringLiteral("V2.0"));
}
