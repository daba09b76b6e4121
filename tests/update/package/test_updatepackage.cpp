#include "core/applog.h"
#include "update/updatepackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "../lzmapackage.h"
#include "../smallmount.h"
#include "../../support/procfields.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds a package with scripts/mkpackage.py. entries: (name, data);
// options: keyword arguments of build_package.
QByteArray buildPackage(const std::vector<std::pair<QString, QByteArray>> &entries,
                        const QJsonObject &options = {})
{
    static const char driver[] =
        "import sys, json, base64\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import mkpackage\n"
        "request = json.loads(sys.stdin.read())\n"
        "entries = [(n, base64.b64decode(d)) for n, d in request.pop('entries')]\n"
        "if 'sizes' in request: request['sizes'] = {int(k): v for k, v in request['sizes'].items()}\n"
        "sys.stdout.buffer.write(mkpackage.build_package(entries, **request))\n";
    QJsonArray list;
    for (const auto &e : entries)
        list.append(QJsonArray{e.first, QString::fromLatin1(e.second.toBase64())});
    QJsonObject request = options;
    request.insert(QStringLiteral("entries"), list);
    QProcess py;
    py.start(QStringLiteral(OXA_PYTHON),
             {QStringLiteral("-c"), QString::fromLatin1(driver), QStringLiteral(OXA_SOURCE_DIR "/scripts")});
    py.write(QJsonDocument(request).toJson());
    py.closeWriteChannel();
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return py.readAllStandardOutput();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below folder, relative, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QByteArray noise(int n, quint32 seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = char(seed >> 24);
    }
    return b;
}

enum class Kind { Startup, Download };

void PrintTo(Kind k, std::ostream *os)
{
    *os << (k == Kind::Startup ? "start-up reader" : "download reader");
}

std::string kindName(const testing::TestParamInfo<Kind> &info)
{
    return info.param == Kind::Startup ? "Startup" : "Download";
}

// One temporary folder per test: the package sits at its top, the target is
// the folder "app" below it, so anything that escapes lands next to "app".
class PackageReader : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        target = root.path() + QStringLiteral("/app");
        ASSERT_TRUE(QDir().mkpath(target));
        package = root.path() + QStringLiteral("/pkg.dat");
        applog::setLogFile(root.path() + QStringLiteral("/app.log"));
    }
    void TearDown() override { applog::setLogFile(QString()); }

    bool unpack(const QByteArray &bytes)
    {
        writeFile(package, bytes);
        if (GetParam() == Kind::Startup)
            return unpackPackageFile(package, target);
        return unpackDownloadedPackage(package, target + QLatin1Char('/'));
    }
    // Nothing was written anywhere but the package itself and the log.
    void expectNothingWritten()
    {
        EXPECT_EQ(filesBelow(target), QStringList());
        QStringList outside = filesBelow(root.path());
        outside.removeAll(QStringLiteral("pkg.dat"));
        outside.removeAll(QStringLiteral("app.log"));
        EXPECT_EQ(outside, QStringList());
    }
    QString log() { return QString::fromUtf8(readFile(root.path() + QStringLiteral("/app.log"))); }

    QTemporaryDir root;
    QString target;
    QString package;
};

TEST_P(PackageReader, ValidFolderPackageUnpacksByteExact)
{
    // Built through the command line, as the build packs the demo pages.
    const std::vector<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("index.html"), QByteArray("<html>top</html>")},
        {QStringLiteral("css/main.css"), QByteArray("body{}")},
        {QStringLiteral("img/icons/a.bin"), noise(70000, 7)},
        {QStringLiteral("img/icons/empty"), QByteArray()},
        {QString::fromUtf8("données/été.txt"), QByteArray("accents")},
    };
    const QString src = root.path() + QStringLiteral("/src");
    for (const auto &f : files)
        writeFile(src + QLatin1Char('/') + f.first, f.second);
    ASSERT_EQ(QProcess::execute(QStringLiteral(OXA_PYTHON),
                                {QStringLiteral(OXA_SOURCE_DIR "/scripts/mkpackage.py"), src, package,
                                 QStringLiteral("--version"), QStringLiteral("3.1")}),
              0);
    const QByteArray bytes = readFile(package);

    ASSERT_TRUE(unpack(bytes));
    QStringList names;
    for (const auto &f : files) {
        names << f.first;
        EXPECT_EQ(readFile(target + QLatin1Char('/') + f.first), f.second) << f.first.toStdString();
    }
    names.sort();
    EXPECT_EQ(filesBelow(target), names);
    // The downloaded file is gone once read; the start-up package stays.
    EXPECT_EQ(QFileInfo::exists(package), GetParam() == Kind::Startup);
}

TEST_P(PackageReader, ExistingFilesAreReplaced)
{
    writeFile(target + QStringLiteral("/a.txt"), QByteArray("a much longer old content"));
    ASSERT_TRUE(unpack(buildPackage({{QStringLiteral("a.txt"), "new"}})));
    EXPECT_EQ(readFile(target + QStringLiteral("/a.txt")), QByteArray("new"));
}

struct BadCase {
    const char *label;
    std::vector<std::pair<QString, QByteArray>> entries;
    QJsonObject options;
    const char *logged; // part of the log line, or null when none is expected
};

const QByteArray kBig = noise(20000, 3);

const std::vector<BadCase> &badCases()
{
    static const std::vector<BadCase> cases = {
        {"wrong digest", {{"a.txt", "a"}}, {{"bad_digest", true}}, nullptr},
        {"truncated stream", {{"a.txt", "a"}, {"b.bin", kBig}}, {{"cut", 5000}}, nullptr},
        {"bad properties", {{"a.txt", "a"}}, {{"props", QJsonArray{225, 0, 0, 128, 0}}}, nullptr},
        {"size one larger than data", {{"a.txt", "abc"}}, {{"sizes", QJsonObject{{"0", 4}}}}, nullptr},
        {"second size smaller than data", {{"a.txt", "abc"}, {"b.txt", "def"}}, {{"sizes", QJsonObject{{"1", 2}}}}, nullptr},
        {"count of zero", {{"a.txt", "a"}}, {{"count", 0}}, nullptr},
        {"count beyond entries", {{"a.txt", "a"}}, {{"count", 2}}, nullptr},
        {"negative unpacked size", {{"a.txt", "a"}}, {{"unpacked_size", -1}}, nullptr},
        {"unpacked size short of payload", {{"a.txt", "abc"}}, {{"unpacked_size", 20}}, nullptr},
        {"unpacked size above format limit", {{"a.txt", "a"}}, {{"unpacked_size", 0x7FFFFFFF}}, "unpacked bytes"},
        {"unpacked size beyond what the stream holds", {{"a.txt", "a"}}, {{"unpacked_size", 400 * 1024 * 1024}}, "unpacked bytes"},
        {"parent segment", {{"ok.txt", "ok"}, {"../escape.txt", "x"}}, {}, "leads outside"},
        {"parent segment inside path", {{"ok.txt", "ok"}, {"a/../../escape.txt", "x"}}, {}, "leads outside"},
        {"parent segment alone", {{"..", "x"}}, {}, "leads outside"},
        {"current folder segment", {{"ok.txt", "ok"}, {"./x.txt", "x"}}, {}, "leads outside"},
        {"backslash parent", {{"ok.txt", "ok"}, {"..\\escape.txt", "x"}}, {}, "leads outside"},
        {"backslash folder", {{"a\\b.txt", "x"}}, {}, "leads outside"},
        {"empty name", {{"", "x"}}, {}, "leads outside"},
        {"only slashes", {{"//", "x"}}, {}, "leads outside"},
        // The file system sees a name only up to its first NUL: "..\0" would
        // be "..".
        {"NUL after parent segment", {{"ok.txt", "ok"}, {QStringLiteral("..\0/escape.txt"), "x"}}, {}, "control character"},
        {"NUL inside a name", {{QStringLiteral("a\0b.txt"), "x"}}, {}, "control character"},
        {"line break", {{QStringLiteral("a\nUpdate Info: forged.txt"), "x"}}, {}, "control character"},
        {"tab", {{QStringLiteral("a\tb.txt"), "x"}}, {}, "control character"},
        {"escape sequence", {{QStringLiteral("\x1b[31mred.txt"), "x"}}, {}, "control character"},
        {"delete", {{QStringLiteral("a\x7f.txt"), "x"}}, {}, "control character"},
        {"C1 control", {{QString::fromUtf8("a\xc2\x85" "b.txt"), "x"}}, {}, "control character"},
        {"more entries than a package may hold", {{"a.txt", "a"}}, {{"count", 200001}}, "200001 entries"},
    };
    return cases;
}

TEST_P(PackageReader, BadPackagesAreRefusedBeforeAnythingIsWritten)
{
    for (const BadCase &c : badCases()) {
        SCOPED_TRACE(c.label);
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target));
        const QByteArray bytes = buildPackage(c.entries, c.options);
        ASSERT_GT(bytes.size(), 157);
        EXPECT_FALSE(unpack(bytes));
        expectNothingWritten();
        // A download longer than the header is deleted once read.
        EXPECT_EQ(QFileInfo::exists(package), GetParam() == Kind::Startup);
        if (c.logged) {
            EXPECT_TRUE(log().contains(QLatin1String(c.logged))) << log().toStdString();
        }
        // A name is logged as text, never as the bytes that would forge lines.
        EXPECT_FALSE(log().contains(QStringLiteral("\nUpdate Info: forged"))) << log().toStdString();
        EXPECT_FALSE(log().contains(QChar(0x1b)));
    }
}

// A lone UTF-16 surrogate has no form in the file system's encoding: on the
// way there it is dropped (a high one at the end of a name) or replaced, so
// that "..\uD800" would be "..". Such names are refused, wherever the
// surrogate stands; a surrogate pair is a character like any other.
TEST_P(PackageReader, LoneSurrogatesInNamesAreRefused)
{
    const QChar high(0xD800);
    const QChar low(0xDC00);
    const struct {
        const char *label;
        QString name;
    } cases[] = {
        {"high at the end of parent segments", QStringLiteral("..%1/..%1/outside/x").arg(high)},
        {"low at the end of a parent segment", QStringLiteral("..%1/outside/x").arg(low)},
        {"high inside a segment", QStringLiteral(".%1./x").arg(high)},
        {"low inside a name", QStringLiteral("a%1b.txt").arg(low)},
        {"high alone", QStringLiteral("%1/x.txt").arg(high)},
        {"high at the end of the name", QStringLiteral("sub/x.txt%1").arg(high)},
        {"pair reversed", QString(QChar(0xDE00)) + QChar(0xD83D) + QStringLiteral(".txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(root.path()).removeRecursively();
        // Two levels deep, so that two climbs would still land in the test's folder.
        target = root.path() + QStringLiteral("/a/app");
        ASSERT_TRUE(QDir().mkpath(target));
        PayloadStream payload(2);
        payload.add(QStringLiteral("first.txt"), "first");
        payload.add(c.name, "escaped");
        EXPECT_FALSE(unpack(packPayload(payload.bytes(), 1)));
        EXPECT_EQ(filesBelow(root.path() + QStringLiteral("/a")), QStringList());
        QStringList elsewhere = filesBelow(root.path());
        elsewhere.removeAll(QStringLiteral("pkg.dat"));
        elsewhere.removeAll(QStringLiteral("app.log"));
        EXPECT_EQ(elsewhere, QStringList());
        EXPECT_TRUE(log().contains(QStringLiteral("leads outside"))) << log().toStdString();
    }
    PayloadStream pair(1);
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80.txt");
    pair.add(smiley, "smile");
    ASSERT_TRUE(unpack(packPayload(pair.bytes(), 1)));
    EXPECT_EQ(readFile(target + QLatin1Char('/') + smiley), QByteArray("smile"));
}

// The header's size is room to decode into, not a promise: a stream that
// ends (with its end marker) before the room is full still unpacks.
TEST_P(PackageReader, UnpackedSizeAboveThePayloadIsRoomOnly)
{
    const std::vector<std::pair<QString, QByteArray>> entries = {{QStringLiteral("a.txt"), "abc"}};
    const QByteArray exact = buildPackage(entries);
    const qint32 size = qFromLittleEndian<qint32>(exact.constData() + 153);
    ASSERT_TRUE(unpack(buildPackage(entries, {{"unpacked_size", size + 4000}})));
    EXPECT_EQ(readFile(target + QStringLiteral("/a.txt")), QByteArray("abc"));
}

TEST_P(PackageReader, HeaderOnlyFilesAreRefused)
{
    const QByteArray valid = buildPackage({{QStringLiteral("a.txt"), "a"}});
    for (int size : {157, 156, 100, 0}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(unpack(valid.left(size)));
        expectNothingWritten();
    }
    // The reader does not own a file it refused unread; the caller removes it.
    EXPECT_TRUE(QFileInfo::exists(package));
}

TEST_P(PackageReader, MissingFileIsRefused)
{
    EXPECT_FALSE(GetParam() == Kind::Startup
                     ? unpackPackageFile(package, target)
                     : unpackDownloadedPackage(package, target + QLatin1Char('/')));
}

TEST_P(PackageReader, EntryThatCannotBeOpenedKeepsEarlierEntries)
{
    // A folder stands where the second entry's file should go.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/second.txt")));
    EXPECT_FALSE(unpack(buildPackage({{QStringLiteral("first.txt"), "one"},
                                      {QStringLiteral("second.txt"), "two"},
                                      {QStringLiteral("third.txt"), "three"}})));
    EXPECT_EQ(readFile(target + QStringLiteral("/first.txt")), QByteArray("one"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/third.txt")));
}

// Something planted inside the target never sends a write elsewhere: a link
// as a folder level or as the file, a pipe that would block the reader, or a
// second name (hard link) of a file outside, which is replaced, not written.
TEST_P(PackageReader, LinksAndSpecialFilesInTheTargetAreNotWrittenThrough)
{
    const QString outside = root.path() + QStringLiteral("/outside");
    const struct {
        const char *label;
        const char *entry;
        std::function<void(const QString &target, const QString &outside)> plant;
        bool refused; // else the entry takes the planted name's place
    } cases[] = {
        {"linked folder", "link/pwned.txt",
         [](const QString &t, const QString &o) { QFile::link(o, t + QStringLiteral("/link")); }, true},
        {"linked folder deeper", "a/link/pwned.txt",
         [](const QString &t, const QString &o) {
             QDir().mkpath(t + QStringLiteral("/a"));
             QFile::link(o, t + QStringLiteral("/a/link"));
         }, true},
        {"linked file", "victim.txt",
         [](const QString &t, const QString &o) {
             QFile::link(o + QStringLiteral("/victim.txt"), t + QStringLiteral("/victim.txt"));
         }, true},
        {"dangling link", "new.txt",
         [](const QString &t, const QString &o) {
             QFile::link(o + QStringLiteral("/new.txt"), t + QStringLiteral("/new.txt"));
         }, true},
        {"pipe", "fifo", [](const QString &t, const QString &) { ::mkfifo(QFile::encodeName(t + QStringLiteral("/fifo")).constData(), 0600); }, true},
        {"hard link", "victim.txt",
         [](const QString &t, const QString &o) {
             ASSERT_EQ(::link(QFile::encodeName(o + QStringLiteral("/victim.txt")).constData(),
                              QFile::encodeName(t + QStringLiteral("/victim.txt")).constData()),
                       0);
         }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_TRUE(QDir().mkpath(outside));
        writeFile(outside + QStringLiteral("/victim.txt"), "kept");
        c.plant(target, outside);
        EXPECT_EQ(unpack(buildPackage({{QStringLiteral("first.txt"), "one"}, {QString::fromLatin1(c.entry), "pwned"}})),
                  !c.refused);
        EXPECT_EQ(filesBelow(outside), QStringList{QStringLiteral("victim.txt")});
        EXPECT_EQ(readFile(outside + QStringLiteral("/victim.txt")), QByteArray("kept"));
        EXPECT_EQ(readFile(target + QStringLiteral("/first.txt")), QByteArray("one"));
        if (c.refused) {
            EXPECT_TRUE(log().contains(QStringLiteral("would be written through a link or a special file"))) << log().toStdString();
        } else {
            EXPECT_EQ(readFile(target + QLatin1Char('/') + QLatin1String(c.entry)), QByteArray("pwned"));
        }
    }
}

// A pipe where the package should be: refused at once, not waited on.
TEST_P(PackageReader, PipeAsPackageIsRefusedWithoutWaiting)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
    const QString file = package;
    const QString into = target;
    const bool startup = GetParam() == Kind::Startup;
    auto result = std::async(std::launch::async, [=] {
        return startup ? unpackPackageFile(file, into) : unpackDownloadedPackage(file, into + QLatin1Char('/'));
    });
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // Lets the blocked reader go, so that the test can end.
        const int fd = ::open(QFile::encodeName(package).constData(), O_WRONLY | O_NONBLOCK);
        result.wait();
        if (fd >= 0)
            ::close(fd);
        FAIL() << "the reader waited for a writer of the pipe";
    }
    EXPECT_FALSE(result.get());
    expectNothingWritten();
}

// What this process has handed to write(2) so far, as the kernel counts it.
qint64 bytesWritten()
{
    bool ok = false;
    const qint64 n = procField("io", "wchar").toLongLong(&ok);
    return ok ? n : -1;
}

// The stored digest is compared before anything is decoded: a package that
// is not the one made costs neither decoding nor scratch space.
TEST_P(PackageReader, WrongDigestIsRefusedBeforeDecoding)
{
    const int size = 64 * 1024 * 1024;
    PayloadStream payload(1);
    payload.add(QStringLiteral("zeros.bin"), QByteArray(size, '\0'));
    QByteArray bytes = packPayload(payload.bytes(), 1);
    ASSERT_LT(bytes.size(), 64 * 1024);
    bytes[128] = char(bytes[128] ^ 1);
    writeFile(package, bytes);
    const qint64 before = bytesWritten();
    ASSERT_GE(before, 0);
    EXPECT_FALSE(GetParam() == Kind::Startup ? unpackPackageFile(package, target)
                                             : unpackDownloadedPackage(package, target + QLatin1Char('/')));
    const qint64 written = bytesWritten() - before;
    EXPECT_LT(written, 1024 * 1024) << "the payload was decoded into scratch space";
    expectNothingWritten();
}

// Packages of more entries than any real one holds are refused when the
// count is read; a package at the bound is read to its last entry (here
// one that is refused for its name).
TEST_P(PackageReader, EntryCountIsBounded)
{
    const struct {
        quint32 count;
        const char *logged;
    } cases[] = {{200001, "Update Error: package holds 200001 entries, more than 200000, refused"},
                 {200000, "leads outside"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target));
        PayloadStream payload(c.count);
        for (quint32 i = 0; i + 1 < c.count; ++i)
            payload.add(QStringLiteral("e"), QByteArray());
        payload.add(QStringLiteral("../out.txt"), QByteArray());
        EXPECT_FALSE(unpack(packPayload(payload.bytes(), 1)));
        expectNothingWritten();
        EXPECT_TRUE(log().contains(QLatin1String(c.logged))) << log().toStdString();
    }
}

// A small file system mounted for the test: a package that does not fit
// fails with the system's reason, and the file it would replace keeps every
// byte it had, whether the room ran out while unpacking or while writing.
TEST_P(PackageReader, FullDiskLeavesReplacedFilesWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const struct {
        const char *label;
        int diskBytes;
        const char *logged;
    } cases[] = {
        {"no room for the new file", 4 * 1024 * 1024, "Update Error: could not write package entry \"big.bin\""},
        {"no room to unpack", 1024 * 1024, "Update Error: could not unpack a package in"},
    };
    const QByteArray old = noise(500000, 11);
    const QByteArray bytes = buildPackage({{QStringLiteral("big.bin"), noise(2 * 1024 * 1024, 12)}}, {{"preset", 0}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(root.path()).removeRecursively();
        SmallMount disk(root.path() + QStringLiteral("/disk"), c.diskBytes);
        if (!disk.ok())
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(disk.error());
        target = disk.path() + QStringLiteral("/app");
        ASSERT_TRUE(QDir().mkpath(target));
        writeFile(target + QStringLiteral("/big.bin"), old);

        EXPECT_FALSE(unpack(bytes));
        EXPECT_TRUE(readFile(target + QStringLiteral("/big.bin")) == old) << "the replaced file was changed";
        EXPECT_EQ(filesBelow(target), QStringList{QStringLiteral("big.bin")});
        EXPECT_TRUE(log().contains(QLatin1String(c.logged)) && log().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << log().toStdString();
    }
}

// An unpack killed while it writes: every name it leaves is an entry, whole.
TEST_P(PackageReader, AnUnpackKilledMidwayLeavesOnlyWholeFiles)
{
    const int entries = 8;
    const QByteArray data(16 * 1024 * 1024, 'k');
    PayloadStream payload(entries);
    QStringList names;
    for (int i = 0; i < entries; ++i) {
        names << QStringLiteral("e%1.bin").arg(i);
        payload.add(names.last(), data);
    }
    writeFile(package, packPayload(payload.bytes(), 1));
    QProcess tool;
    tool.start(QStringLiteral(OXA_UNPACK_TOOL),
               {QLatin1String(GetParam() == Kind::Startup ? "startup" : "download"), package, target});
    ASSERT_TRUE(tool.waitForStarted());
    // Killed as soon as the first entry is in place, while it writes the next.
    const QString first = target + QStringLiteral("/e0.bin");
    for (int i = 0; i < 30000 && !QFileInfo::exists(first) && tool.state() == QProcess::Running; ++i)
        ::usleep(1000);
    ASSERT_EQ(tool.state(), QProcess::Running) << "the unpack ended before it could be killed";
    ::kill(pid_t(tool.processId()), SIGKILL);
    ASSERT_TRUE(tool.waitForFinished(10000));
    const QStringList left = filesBelow(target);
    EXPECT_LT(left.size(), entries);
    for (const QString &name : left) {
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
        EXPECT_TRUE(readFile(target + QLatin1Char('/') + name) == data) << name.toStdString() << " is not whole";
    }
}

// The hidden temporaries in target, by name.
QStringList temporariesIn(const QString &target)
{
    return QDir(target).entryList({QStringLiteral(".unpack-*")}, QDir::Files | QDir::Hidden);
}

// An unpack in another process is held just before it renames a temporary
// into place: an unpack beside it leaves that temporary alone. Killed
// there, it leaves the temporary behind; the next unpack into the folder
// removes it.
TEST_P(PackageReader, TemporariesOfAKilledUnpackGoWithTheNextOne)
{
    PayloadStream held(2);
    held.add(QStringLiteral("a.txt"), "a");
    held.add(QStringLiteral("b.txt"), "b");
    const QByteArray heldBytes = packPayload(held.bytes(), 1);
    PayloadStream beside(1);
    beside.add(QStringLiteral("c.txt"), "c");
    const QByteArray besideBytes = packPayload(beside.bytes(), 1);

    const QString heldPackage = root.path() + QStringLiteral("/held.dat");
    writeFile(heldPackage, heldBytes);
    const QString flag = root.path() + QStringLiteral("/stalled");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(OXA_STALL_RENAME));
    env.insert(QStringLiteral("OXA_TEST_STALL_RENAME"), flag);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(OXA_UNPACK_TOOL),
               {QLatin1String(GetParam() == Kind::Startup ? "startup" : "download"), heldPackage, target});
    ASSERT_TRUE(tool.waitForStarted());
    for (int i = 0; i < 20000 && !QFileInfo::exists(flag) && tool.state() == QProcess::Running; ++i)
        ::usleep(1000);
    ASSERT_TRUE(QFileInfo::exists(flag)) << "the unpack was not held";
    const QStringList temporaries = temporariesIn(target);
    ASSERT_EQ(temporaries.size(), 1);

    ASSERT_TRUE(unpack(besideBytes));
    EXPECT_EQ(readFile(target + QStringLiteral("/c.txt")), QByteArray("c"));
    EXPECT_EQ(temporariesIn(target), temporaries) << "the temporary of a running unpack was removed";

    ::kill(pid_t(tool.processId()), SIGKILL);
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(temporariesIn(target), temporaries);
    ASSERT_TRUE(unpack(besideBytes));
    EXPECT_EQ(temporariesIn(target), QStringList());
    EXPECT_EQ(filesBelow(target), (QStringList{QStringLiteral("c.txt")}));
}

INSTANTIATE_TEST_SUITE_P(Readers, PackageReader, testing::Values(Kind::Startup, Kind::Download), kindName);

using DownloadReader = PackageReader;

TEST_P(DownloadReader, LeadingAndDoubledSlashesLandInPlace)
{
    ASSERT_TRUE(unpack(buildPackage({{QStringLiteral("/sub//deeper///file.txt"), "x"},
                                     {QStringLiteral("top.txt//"), "y"}})));
    EXPECT_EQ(filesBelow(target), (QStringList{QStringLiteral("sub/deeper/file.txt"), QStringLiteral("top.txt")}));
    EXPECT_EQ(readFile(target + QStringLiteral("/sub/deeper/file.txt")), QByteArray("x"));
}

// A package a page fetched holds one of the client's own files, under any
// name the file system takes for it: refused whole, before anything of it is
// written, and the client's files stay as they are.
TEST_P(DownloadReader, PackagesNamingTheClientsOwnFilesAreRefusedWhole)
{
    const QStringList own = {"oxaclient", "oxaxpath", "libUsbInterface.so", "lib7402DirDll.so", "skn.dat"};
    const QStringList names = {
        "oxaclient", "oxaxpath", "libUsbInterface.so", "lib7402DirDll.so", "skn.dat", "Updater.exe",
        "Updater-new.exe", "CrashReporter", "/oxaxpath", "//skn.dat", "oxaclient//", "./oxaclient",
        // where the library loader looks too, and what it takes for the libraries
        "UsbInterface", "lib7402DirDll.so.1", "haswell/libUsbInterface.so", "haswell/7402DirDll",
        // where the browser engine looks for plug-ins it would run
        "libwidevinecdm.so", "libpepflashplayer.so", "qtwebengine_dictionaries/en-US.bdic",
        // a folder in the place of one
        "Updater.exe/x",
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target));
        for (const QString &file : own)
            writeFile(target + QLatin1Char('/') + file, "own " + file.toUtf8());
        PayloadStream payload(2);
        payload.add(QStringLiteral("first.txt"), "first");
        payload.add(name, "replaced");
        EXPECT_FALSE(unpack(packPayload(payload.bytes(), 1)));
        QStringList left = own;
        left.sort();
        EXPECT_EQ(filesBelow(target), left);
        for (const QString &file : own)
            EXPECT_EQ(readFile(target + QLatin1Char('/') + file), "own " + file.toUtf8());
        EXPECT_TRUE(log().contains(QStringLiteral("names one of the client's own files"))
                    || log().contains(QStringLiteral("leads outside")))
            << log().toStdString();
    }
}

TEST_P(DownloadReader, CurrentFolderIsLeftAlone)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(unpack(buildPackage({{QStringLiteral("a.txt"), "a"}})));
    EXPECT_EQ(QDir::currentPath(), before);
}

INSTANTIATE_TEST_SUITE_P(Readers, DownloadReader, testing::Values(Kind::Download), kindName);

using StartupReader = PackageReader;

TEST_P(StartupReader, AbsoluteNamesAreRefused)
{
    EXPECT_FALSE(unpack(buildPackage({{QStringLiteral("ok.txt"), "ok"}, {QStringLiteral("/abs.txt"), "x"}})));
    expectNothingWritten();
}

TEST_P(StartupReader, MissingTargetLevelsAreMade)
{
    target += QStringLiteral("/x/y/z");
    ASSERT_TRUE(unpack(buildPackage({{QStringLiteral("p/q.txt"), "q"}})));
    EXPECT_EQ(readFile(target + QStringLiteral("/p/q.txt")), QByteArray("q"));
}

INSTANTIATE_TEST_SUITE_P(Readers, StartupReader, testing::Values(Kind::Startup), kindName);

TEST(Sha1Digest, FipsTestVectors)
{
    const struct {
        QByteArray message;
        const char *digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {QByteArray(), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto &c : cases) {
        unsigned char out[20];
        const unsigned char *r = sha1Digest(reinterpret_cast<const unsigned char *>(c.message.constData()),
                                            quint32(c.message.size()), out);
        ASSERT_EQ(r, out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), 20).toHex(), QByteArray(c.digest));
    }
}

TEST(Sha1Digest, RefusesLengthsAtTheFormatLimit)
{
    unsigned char out[20] = {};
    static const unsigned char byte = 0;
    // The length alone is refused; the data is never read.
    EXPECT_EQ(sha1Digest(&byte, kPackageSizeLimit, out), nullptr);
    EXPECT_EQ(sha1Digest(&byte, 0xFFFFFFFFu, out), nullptr);
}

} // namespace
