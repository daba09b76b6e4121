#include "core/appglobals.h"
#include "core/applog.h"
#include "update/commonfiledownloader.h"
#include "update/updatepackage.h"
#include "update/updatehooks.h"
#include "update/wrapfiledownload.h"

#include "../loopbackserver.h"
#include "../lzmapackage.h"
#include "../packagebuilder.h"
#include "../smallmount.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// An application folder for one test, with its own log.
struct AppFolder
{
    AppFolder()
    {
        setAppDirPrefix(dir.path() + QStringLiteral("/app/"));
        QDir().mkpath(dir.path() + QStringLiteral("/app"));
        applog::setLogFile(dir.path() + QStringLiteral("/app.log"));
    }
    ~AppFolder() { applog::setLogFile(QString()); }
    QString path(const QString &name) const { return appDirPrefix() + name; }
    QByteArray read(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void write(const QString &name, const QByteArray &data) const
    {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    QString log() const
    {
        QFile f(dir.path() + QStringLiteral("/app.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir dir;
};

// One downloader on a thread of its own, run to its end signal.
struct Download
{
    Download(const QString &url, const QString &dir)
        : downloader(new commonFileDownloader(&thread, url, dir))
    {
        QObject::connect(downloader, &commonFileDownloader::downLoadFinished, &context, [this]() { ++finished; });
        QObject::connect(downloader, &commonFileDownloader::downLoadFailed, &context, [this]() { ++failed; });
    }
    ~Download()
    {
        downloader->deleteLater();
        thread.quit();
        thread.wait();
    }
    // Runs it and waits for the end; a second end signal would show up too.
    void run()
    {
        thread.start();
        EXPECT_TRUE(QTest::qWaitFor([this]() { return finished + failed > 0; }, 20000));
        QTest::qWait(50);
    }
    QThread thread;
    QObject context;
    commonFileDownloader *downloader;
    int finished = 0;
    int failed = 0;
};

const QByteArray kEntryA = noise(400000, 7);
const QByteArray kEntryB("second entry");

QByteArray package(int padTo = 0)
{
    const QByteArray pkg = buildPackage({{QStringLiteral("a.bin"), kEntryA}, {QStringLiteral("sub/b.txt"), kEntryB}}, padTo);
    EXPECT_FALSE(pkg.isEmpty());
    return pkg;
}

void expectUnpacked(const AppFolder &app)
{
    EXPECT_TRUE(app.read(QStringLiteral("a.bin")) == kEntryA);
    EXPECT_EQ(app.read(QStringLiteral("sub/b.txt")), kEntryB);
}

QStringList ranges(const LoopbackServer &server)
{
    QStringList out;
    for (const QJsonObject &r : server.asks())
        out << r.value(QStringLiteral("range")).toString();
    return out;
}

} // namespace

TEST(Downloader, FileNameRule)
{
    const struct {
        const char *url;
        const char *name;
    } cases[] = {
        {"http://h/a/b.dat?x=1/y", "b.dat"},
        {"http://h/a/b.dat", "b.dat"},
        {"http://h/a/", ""},
        {"http://host", "host"},
        {"http://h/..", ".."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(commonFileDownloader::fileNameOf(QString::fromLatin1(c.url)), QString::fromLatin1(c.name)) << c.url;
    // A name with a lone surrogate is no text to match: the address names no file.
    EXPECT_EQ(commonFileDownloader::fileNameOf(QStringLiteral("http://h/..") + QChar(0xD800)), QString());

    AppFolder app;
    QThread thread;
    commonFileDownloader noName(&thread, QStringLiteral("http://h/a/"), QStringLiteral("d/"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(app.path(QStringLiteral("d/file-"))) + QStringLiteral("\\d+$"))
                    .match(noName.outputPath())
                    .hasMatch())
        << noName.outputPath().toStdString();
    EXPECT_TRUE(QFileInfo(app.path(QStringLiteral("d"))).isDir());
}

TEST(Downloader, ResumePointFromFileOnDisk)
{
    AppFolder app;
    const struct {
        int size;
        qint32 offset;
    } cases[] = {{250000, 204800}, {50000, 0}, {102400, 102400}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray data = noise(c.size, 3);
        app.write(QStringLiteral("p.dat"), data);
        QThread thread;
        commonFileDownloader d(&thread, QStringLiteral("http://h/p.dat"), QString());
        EXPECT_EQ(d.resumeOffset(), c.offset);
        EXPECT_EQ(QFile::exists(app.path(QStringLiteral("p.dat"))), c.offset > 0);
        if (c.offset > 0) {
            EXPECT_TRUE(app.read(QStringLiteral("p.dat")) == data.left(c.offset));
        }
    }
}

TEST(Downloader, FreshRangedDownloadUnpacks)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("pkg.dat"), package());
    Download d(server.url(QStringLiteral("/files/pkg.dat")), QStringLiteral("pkgs/"));
    EXPECT_EQ(d.downloader->outputPath(), app.path(QStringLiteral("pkgs/pkg.dat")));
    d.run();
    EXPECT_EQ(d.finished, 1);
    EXPECT_EQ(d.failed, 0);
    EXPECT_EQ(ranges(server), QStringList{QStringLiteral("bytes=0-")});
    EXPECT_FALSE(QFile::exists(app.path(QStringLiteral("pkgs/pkg.dat"))));
    expectUnpacked(app);
    const QString log = app.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Update Info:part ")));
    // The unpacking begins with the output file's path alone, from the downloader.
    EXPECT_TRUE(log.contains(QStringLiteral(":INFO:commonfiledownloader(")) && log.contains(QStringLiteral(")] ")
                                 + app.path(QStringLiteral("pkgs/pkg.dat")) + QLatin1Char('\n')))
        << log.toStdString();
}

TEST(Downloader, BrokenConnectionResumesFromLastWholeBlock)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    const QByteArray pkg = package();
    ASSERT_GT(pkg.size(), 300000);
    server.putFile(QStringLiteral("pkg.dat"), pkg);
    {
        Download d(server.url(QStringLiteral("/break/300000/pkg.dat")), QString());
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
    }
    // The partial file stays for the next attempt.
    EXPECT_TRUE(app.read(QStringLiteral("pkg.dat")) == pkg.left(300000));
    EXPECT_TRUE(app.log().contains(QStringLiteral("Update Error: failed to download part starting from 300000, error ")))
        << app.log().toStdString();

    Download again(server.url(QStringLiteral("/files/pkg.dat")), QString());
    EXPECT_EQ(again.downloader->resumeOffset(), 204800);
    again.run();
    EXPECT_EQ(again.finished, 1);
    EXPECT_EQ(ranges(server), (QStringList{QStringLiteral("bytes=0-"), QStringLiteral("bytes=204800-")}));
    expectUnpacked(app);
}

TEST(Downloader, NotFoundFailsOnce)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    Download d(server.url(QStringLiteral("/missing/pkg.dat")), QString());
    d.run();
    EXPECT_EQ(d.failed, 1);
    EXPECT_EQ(d.finished, 0);
    const QString log = app.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Update Error:Bad HTTP status received in partFinished():404"))
                || log.contains(QStringLiteral("Update Error: failed to download part starting from 0, error 203")))
        << log.toStdString();
}

// Answers that end the download and remove what was on disk, with the log
// line that names the cause.
TEST(Downloader, RefusedAnswersRemoveTheFile)
{
    const struct {
        const char *name;
        const char *path;
        bool folderInTheWay; // a folder stands where the output file goes
        const char *logged;  // %1: the output file's path
    } cases[] = {
        {"no content", "/status/204/pkg.dat", false, "Update Error:Bad HTTP status received in partFinished():204"},
        {"redirect", "/status/302/pkg.dat", false, "Update Error:Bad HTTP status received in partFinished():302"},
        {"output not writable", "/files/pkg.dat", true, "Update Error: Could not open output file '%1' for appending"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        AppFolder app;
        server.putFile(QStringLiteral("pkg.dat"), package());
        if (c.folderInTheWay)
            ASSERT_TRUE(QDir().mkpath(app.path(QStringLiteral("pkg.dat"))));
        else
            app.write(QStringLiteral("pkg.dat"), package().left(204800));
        Download d(server.url(QString::fromLatin1(c.path)), QString());
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
        EXPECT_EQ(QFileInfo(app.path(QStringLiteral("pkg.dat"))).isFile(), false);
        const QString log = app.log();
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged).replace(QStringLiteral("%1"), app.path(QStringLiteral("pkg.dat"))))) << log.toStdString();
    }
}

// Resumed downloads that the server answers in an unusual way still end
// with the whole package.
TEST(Downloader, ResumedDownloadsUnpack)
{
    const struct {
        const char *name;
        int padTo;       // package length, 0 for as built
        int onDisk;      // bytes of it already in the output file
        const char *path;
        const char *range;
    } cases[] = {
        // Complete file of five whole blocks: 416, whose own text is not file data.
        {"416 on a complete file", 512000, 512000, "/files/pkg.dat", "bytes=512000-"},
        // The whole file again with 200: started over, not appended.
        {"server ignores Range", 0, 204800, "/norange/pkg.dat", "bytes=204800-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        AppFolder app;
        const QByteArray pkg = package(c.padTo);
        ASSERT_EQ(pkg.size() % 102400 == 0, c.padTo > 0);
        server.putFile(QStringLiteral("pkg.dat"), pkg);
        app.write(QStringLiteral("pkg.dat"), pkg.left(c.onDisk));
        Download d(server.url(QString::fromLatin1(c.path)), QString());
        d.run();
        EXPECT_EQ(d.finished, 1);
        EXPECT_EQ(d.failed, 0);
        EXPECT_EQ(ranges(server), QStringList{QString::fromLatin1(c.range)});
        expectUnpacked(app);
    }
}

// A download that resumes into a file someone planted in its place, with
// the mark of an unfinished download beside it: a second name (hard link)
// of another file, or a link to one. The download is refused and the other
// file keeps every byte, whether the part would have been cut back to a
// whole block or appended to.
TEST(Downloader, AResumeNeverWritesThroughAPlantedLink)
{
    const struct {
        const char *label;
        int victimSize;
        bool symbolic;
    } cases[] = {
        {"hard link, whole blocks", 204800, false},
        {"hard link, cut back", 250000, false},
        {"symbolic link, whole blocks", 204800, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        AppFolder app;
        server.putFile(QStringLiteral("pkg.dat"), package(512000));
        const QByteArray victim = noise(c.victimSize, 9);
        app.write(QStringLiteral("oxaworker"), victim);
        const QByteArray from = QFile::encodeName(app.path(QStringLiteral("oxaworker")));
        const QByteArray to = QFile::encodeName(app.path(QStringLiteral("dl/pkg.dat")));
        ASSERT_TRUE(QDir().mkpath(app.path(QStringLiteral("dl"))));
        ASSERT_EQ(c.symbolic ? ::symlink(from.constData(), to.constData()) : ::link(from.constData(), to.constData()), 0);
        app.write(QStringLiteral("dl/.pkg.dat.partial"), QByteArray());

        Download d(server.url(QStringLiteral("/files/pkg.dat")), QStringLiteral("dl/"));
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
        EXPECT_TRUE(app.read(QStringLiteral("oxaworker")) == victim) << "the planted link was written through";
        EXPECT_TRUE(server.requests().isEmpty());
        EXPECT_TRUE(app.log().contains(QStringLiteral("is a link or a second name of another file, refused")))
            << app.log().toStdString();
    }
}

// A link planted in the application folder in place of a folder on the way
// to the output file, or one a ".." climbs back out of, would have the
// download cut, write and remove a file outside the folder. Such a download
// is refused before anything is touched.
TEST(Downloader, AFolderLinkOnTheWayIsNeverFollowed)
{
    const struct {
        const char *link;   // in the application folder, to the outside folder's "deep"
        const char *dir;
    } cases[] = {
        {"dl", "dl/../"},
        {"dl", "dl/"},
        {"dl", "dl//"},
        {"dl", "./dl/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.link) + " " + c.dir);
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        AppFolder app;
        server.putFile(QStringLiteral("pkg.dat"), package());
        const QString outside = app.dir.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/deep")));
        const QByteArray victim = noise(250000, 3);
        for (const QString &name : {QStringLiteral("/pkg.dat"), QStringLiteral("/deep/pkg.dat")}) {
            QFile f(outside + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(victim);
        }
        ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/deep")).constData(),
                            QFile::encodeName(app.path(QString::fromLatin1(c.link))).constData()),
                  0);

        Download d(server.url(QStringLiteral("/files/pkg.dat")), QString::fromLatin1(c.dir));
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
        EXPECT_TRUE(server.requests().isEmpty());
        QDir out(outside);
        EXPECT_EQ(out.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"deep", "pkg.dat"}));
        EXPECT_EQ(QDir(outside + QStringLiteral("/deep")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"pkg.dat"});
        for (const QString &name : {QStringLiteral("/pkg.dat"), QStringLiteral("/deep/pkg.dat")}) {
            QFile f(outside + name);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == victim) << "written through: " << name.toStdString();
        }
        EXPECT_TRUE(app.log().contains(QStringLiteral("a link on the way"))) << app.log().toStdString();
    }
}

// The mark of an unfinished download is a longer name than the file's own:
// a file whose name fits and whose mark does not would be taken for a
// finished one once its download broke off, and the next page asking for it
// answered with the cut file. Such a download is refused before anything is
// written; a name that leaves room for the mark downloads as any other.
TEST(Downloader, AFileWithoutRoomForItsUnfinishedMarkIsNeverStarted)
{
    const struct {
        int nameBytes;
        bool started;
    } cases[] = {
        {255 - 9, true},  // ".NAME.partial" is 255 bytes
        {255 - 8, false},
        {255, false},
    };
    const QByteArray pkg = package();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nameBytes);
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        AppFolder app;
        const QString name = QString(c.nameBytes - 4, QLatin1Char('f')) + QStringLiteral(".dat");
        server.putFile(name, pkg);
        Download d(server.url(QStringLiteral("/cut/300000/fin/") + name), QString());
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
        EXPECT_EQ(server.asks().size(), c.started ? 1 : 0);
        const QString path = app.path(name);
        if (QFile::exists(path)) {
            EXPECT_TRUE(commonFileDownloader::isPartialDownload(path)) << "a cut file passes for a finished one";
        }
        EXPECT_EQ(QFile::exists(path), c.started);
        if (!c.started) {
            EXPECT_TRUE(app.log().contains(QStringLiteral("Could not mark"))) << app.log().toStdString();
        }
    }
}

// Servers that misbehave: every case ends with one reported failure, the
// file on disk either the untouched start of the package (resumable) or gone,
// and a later proper download ends byte-exact.
TEST(Downloader, MisbehavingServersEndByteExactOrAsReportedFailures)
{
    enum class Disk { Prefix, Gone };
    const struct {
        const char *name;
        int onDisk;          // bytes of the package on disk before
        const char *path;
        qint64 sizeLimit;    // 0: the default
        Disk disk;           // what is on disk after the failure
        qint64 kept;         // for Prefix: exact length, or -1 for any prefix
        const char *logged;
    } cases[] = {
        {"cut mid-body with FIN", 0, "/cut/300000/fin/pkg.dat", 0, Disk::Prefix, 300000, "failed to download part starting from 300000"},
        {"cut mid-body with RST", 0, "/cut/300000/rst/pkg.dat", 0, Disk::Prefix, -1, "failed to download part starting from"},
        {"Content-Length above the body", 0, "/length/500/pkg.dat", 0, Disk::Prefix, -1, "failed to download part starting from"},
        {"Content-Length below the body", 0, "/length/-500/pkg.dat", 0, Disk::Gone, 0, nullptr},
        {"206 starting after the asked start", 204800, "/wrongstart/1000/pkg.dat", 0, Disk::Prefix, 204800,
         "server sent the part from 205800, asked for the part from 204800"},
        {"206 to a fresh request starting elsewhere", 0, "/wrongstart/1000/pkg.dat", 0, Disk::Prefix, 0,
         "server sent the part from 1000, asked for the part from 0"},
        {"gzip body", 0, "/gzip/pkg.dat", 0, Disk::Prefix, 0, "server sent an encoded body (gzip), refused"},
        {"gzip resumed part", 204800, "/gzip/pkg.dat", 0, Disk::Prefix, 204800, "server sent an encoded body (gzip), refused"},
        {"stall after part of the body", 0, "/stall/300000/pkg.dat", 0, Disk::Prefix, 300000, "no data for 1000 ms, giving up"},
        {"stall before the headers", 204800, "/stall/-1/pkg.dat", 0, Disk::Prefix, 204800, "no data for 1000 ms, giving up"},
        {"announced body over the limit", 0, "/files/pkg.dat", 300000, Disk::Gone, 0, "reaches the package limit, refused"},
        {"announced total over the limit", 204800, "/files/pkg.dat", 300000, Disk::Gone, 0, "reaches the package limit, refused"},
        {"body of unknown length over the limit", 0, "/chunked/pkg.dat", 300000, Disk::Gone, 0, "the package limit, refused"},
        // A 206 whose start cannot be verified: its body is not appended.
        {"206 without Content-Range", 204800, "/badrange/none/pkg.dat", 0, Disk::Prefix, 204800, "no usable Content-Range"},
        {"206 with a malformed Content-Range", 204800, "/badrange/malformed/pkg.dat", 0, Disk::Prefix, 204800,
         "no usable Content-Range"},
        {"206 with a Content-Range without total", 204800, "/badrange/nototal/pkg.dat", 0, Disk::Prefix, 204800,
         "no usable Content-Range"},
        {"206 without Content-Range to a fresh request", 0, "/badrange/none/pkg.dat", 0, Disk::Prefix, 0,
         "no usable Content-Range"},
        {"stall before the headers of a fresh request", 0, "/stall/-1/pkg.dat", 0, Disk::Prefix, 0,
         "no data for 1000 ms, giving up"},
        // Bytes keep coming, far too slowly: the low-speed limit (1 KiB/s
        // over 1.5 s here) ends it, and what came is kept.
        {"slow drip", 0, "/drip/100/pkg.dat", 0, Disk::Prefix, -1, "slower than 1024 bytes/s over 1500 ms, giving up"},
    };
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray pkg = package();
    ASSERT_GT(pkg.size(), 300000);
    server.putFile(QStringLiteral("pkg.dat"), pkg);
    commonFileDownloader::setStallLimitMs(1000);
    commonFileDownloader::setLowSpeedLimit(1024, 1500);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppFolder app;
        if (c.onDisk)
            app.write(QStringLiteral("pkg.dat"), pkg.left(c.onDisk));
        if (c.sizeLimit)
            commonFileDownloader::setSizeLimit(c.sizeLimit);
        {
            Download d(server.url(QString::fromLatin1(c.path)), QString());
            d.run();
            EXPECT_EQ(d.failed, 1);
            EXPECT_EQ(d.finished, 0);
        }
        commonFileDownloader::setSizeLimit(kPackageSizeLimit);
        const QString file = app.path(QStringLiteral("pkg.dat"));
        if (c.disk == Disk::Gone) {
            EXPECT_FALSE(QFile::exists(file));
        } else {
            // No file at all is the empty start.
            const QByteArray kept = QFile::exists(file) ? app.read(QStringLiteral("pkg.dat")) : QByteArray();
            if (c.kept >= 0) {
                EXPECT_EQ(kept.size(), c.kept);
            }
            EXPECT_TRUE(kept == pkg.left(kept.size())) << "not the start of the package";
        }
        // A part kept has its unfinished mark; without one, no mark is left alone.
        EXPECT_EQ(commonFileDownloader::isPartialDownload(file), QFileInfo(file).size() > 0);
        if (c.logged) {
            EXPECT_TRUE(app.log().contains(QString::fromLatin1(c.logged))) << app.log().toStdString();
        }

        Download again(server.url(QStringLiteral("/files/pkg.dat")), QString());
        again.run();
        EXPECT_EQ(again.finished, 1);
        expectUnpacked(app);
    }
    commonFileDownloader::setStallLimitMs(60000);
    commonFileDownloader::setLowSpeedLimit(1024, 60000);
    for (const QJsonObject &r : server.requests())
        EXPECT_EQ(r.value(QStringLiteral("encoding")).toString(), QStringLiteral("identity"));
}

// A disk that fills up during a download ends it as a broken connection
// does: what was written stays, marked unfinished, and once there is room
// again the next try goes on from its last whole block.
TEST(Downloader, AFullDiskKeepsThePartForResuming)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray pkg = package();
    ASSERT_GT(pkg.size(), 350000);
    server.putFile(QStringLiteral("pkg.dat"), pkg);
    QTemporaryDir root;
    SmallMount disk(root.path() + QStringLiteral("/disk"), 2 * 1024 * 1024);
    if (!disk.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(disk.error());
    setAppDirPrefix(disk.path() + QStringLiteral("/app/"));
    ASSERT_TRUE(QDir().mkpath(disk.path() + QStringLiteral("/app")));
    applog::setLogFile(root.path() + QStringLiteral("/app.log"));
    const auto log = [&root] {
        QFile f(root.path() + QStringLiteral("/app.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // What is left of the disk holds about 300 KB of the package.
    const QString filler = disk.path() + QStringLiteral("/filler");
    {
        QFile f(filler);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(2 * 1024 * 1024 - 300 * 1024, 'x')), 2 * 1024 * 1024 - 300 * 1024);
    }
    const QString file = appDirPrefix() + QStringLiteral("pkg.dat");
    {
        Download d(server.url(QStringLiteral("/files/pkg.dat")), QString());
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
    }
    QFile part(file);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly)) << "the part was removed";
    const QByteArray kept = part.readAll();
    part.close();
    EXPECT_GE(kept.size(), 204800);
    EXPECT_TRUE(kept == pkg.left(kept.size())) << "not the start of the package";
    EXPECT_TRUE(commonFileDownloader::isPartialDownload(file));
    EXPECT_TRUE(log().contains(QStringLiteral("Update Error: Could not write output file '%1'").arg(file))
                && log().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << log().toStdString();

    ASSERT_TRUE(QFile::remove(filler));
    {
        Download again(server.url(QStringLiteral("/files/pkg.dat")), QString());
        EXPECT_EQ(again.downloader->resumeOffset(), kept.size() - kept.size() % 102400);
        again.run();
        EXPECT_EQ(again.finished, 1);
    }
    EXPECT_EQ(ranges(server).value(1), QStringLiteral("bytes=%1-").arg(kept.size() - kept.size() % 102400));
    EXPECT_TRUE(QFile(appDirPrefix() + QStringLiteral("a.bin")).size() == kEntryA.size());
    EXPECT_FALSE(commonFileDownloader::isPartialDownload(file));
    applog::setLogFile(QString());
    setAppDirPrefix(QString());
}

// Offsets past 2 GiB: a part resumed from a file of 2,147,430,400 bytes counts
// on in 64 bits. The default limit starts such a file afresh.
TEST(Downloader, ResumeOffsetsPastTwoGiB)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const qint64 partial = 2147430400; // a whole number of blocks
    for (const bool raisedLimit : {false, true}) {
        SCOPED_TRACE(raisedLimit ? "limit above 2 GiB" : "default limit");
        AppFolder app;
        {
            QFile f(app.path(QStringLiteral("big.dat")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(partial)); // sparse
        }
        if (raisedLimit)
            commonFileDownloader::setSizeLimit(qint64(3) << 30);
        {
            Download d(server.url(QStringLiteral("/tail/102400/big.dat")), QString());
            EXPECT_EQ(d.downloader->resumeOffset(), raisedLimit ? partial : 0);
            d.run();
            EXPECT_EQ(d.failed, 1);
        }
        commonFileDownloader::setSizeLimit(kPackageSizeLimit);
        const QString log = app.log();
        const qint64 expected = raisedLimit ? partial + 102400 : 102400;
        EXPECT_TRUE(log.contains(QStringLiteral("failed to download part starting from %1,").arg(expected))) << log.toStdString();
        EXPECT_EQ(QFileInfo(app.path(QStringLiteral("big.dat"))).size(), expected);
    }
    const QStringList asked = ranges(server);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("bytes=0-"), QStringLiteral("bytes=%1-").arg(partial)}));
}

TEST(Downloader, UnknownLengthEndsWithTheReply)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("pkg.dat"), package());
    Download d(server.url(QStringLiteral("/chunked/pkg.dat")), QString());
    d.run();
    EXPECT_EQ(d.finished, 1);
    EXPECT_EQ(d.failed, 0);
    expectUnpacked(app);
    EXPECT_TRUE(app.log().contains(QStringLiteral(" of -1"))) << app.log().toStdString();
}

// An entry name that would climb out of the application folder only once
// the file system cuts it at its NUL: the download fails and nothing of the
// package is written, inside or outside.
TEST(Downloader, HostileEntryNameFailsTheDownload)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    PayloadStream payload(2);
    payload.add(QStringLiteral("ok.txt"), "ok");
    payload.add(QStringLiteral("..\0/escape.txt"), "escaped");
    server.putFile(QStringLiteral("pkg.dat"), packPayload(payload.bytes()));
    Download d(server.url(QStringLiteral("/files/pkg.dat")), QString());
    d.run();
    EXPECT_EQ(d.failed, 1);
    EXPECT_EQ(d.finished, 0);
    EXPECT_FALSE(QFile::exists(app.dir.path() + QStringLiteral("/escape.txt")));
    EXPECT_FALSE(QFile::exists(app.path(QStringLiteral("ok.txt"))));
    EXPECT_TRUE(app.log().contains(QStringLiteral("holds a control character"))) << app.log().toStdString();
}

TEST(Downloader, NamesNeverLeaveTheApplicationFolder)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("pkg.dat"), package());
    const struct {
        const char *path;
        const char *dir;
    } refused[] = {
        {"/files/pkg.dat", "../"},
        {"/files/pkg.dat", "../../outside/"},
        {"/files/pkg.dat", "a/../../"},
        {"/..", ""},
        {"/.", ""},
        // a lone surrogate, which the file system's encoding drops or replaces
        {"/files/pkg.dat", "..%1/"},
        {"/files/pkg.dat", "sub%1/"},
        // a NUL, where the system's calls end the name: what they would get
        // is a file of the folder, which nothing may cut or write into
        {"/files/pkg.dat", "victim%0/../"},
        {"/files/pkg.dat", "victim%0/"},
        {"/files/victim%0", ""},
    };
    const QByteArray victim(250000, 'v');
    app.write(QStringLiteral("victim"), victim);
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.path) + " " + c.dir);
        const auto spelled = [](const char *text) {
            return QString::fromLatin1(text)
                .replace(QStringLiteral("%1"), QString(QChar(0xD800)))
                .replace(QStringLiteral("%0"), QString(QChar(0)));
        };
        Download d(server.url(spelled(c.path)), spelled(c.dir));
        d.run();
        EXPECT_EQ(d.failed, 1);
        EXPECT_EQ(d.finished, 0);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(app.dir.path() + QStringLiteral("/pkg.dat")));
    EXPECT_FALSE(QFile::exists(app.dir.path() + QStringLiteral("/../outside")));
    EXPECT_TRUE(app.log().contains(QStringLiteral("outside the application folder")));
    EXPECT_TRUE(app.read(QStringLiteral("victim")) == victim);
    EXPECT_FALSE(commonFileDownloader::isPartialDownload(app.path(QStringLiteral("victim"))));

    // A folder that climbs and comes back down stays inside: accepted.
    QDir().mkpath(app.path(QStringLiteral("a")));
    Download inside(server.url(QStringLiteral("/files/pkg.dat")), QStringLiteral("a/../b/"));
    EXPECT_EQ(QDir::cleanPath(inside.downloader->outputPath()), app.path(QStringLiteral("b/pkg.dat")));
    inside.run();
    EXPECT_EQ(inside.finished, 1);
}

namespace {

struct Answers
{
    DownloadCallback callback()
    {
        return [this](bool ok, const QString &text) { got << qMakePair(ok, text); };
    }
    QList<QPair<bool, QString>> got;
};

} // namespace

TEST(DownloadJob, PageFileAnsweredWithItsPath)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("pkg.dat"), package());
    Answers answers;
    wrapFileDownload job(nullptr);
    // The answer names the stored file: folder and name as the address gives it.
    job.setCallback(answers.callback());
    job.downloadFile(server.url(QStringLiteral("/files/pkg.dat?v=2")), QStringLiteral("skins/"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !answers.got.isEmpty(); }, 20000));
    EXPECT_EQ(answers.got, (QList<QPair<bool, QString>>{{true, app.path(QStringLiteral("skins/pkg.dat"))}}));
    EXPECT_FALSE(job.isFileRunning());
    expectUnpacked(app);

    job.downloadFile(server.url(QStringLiteral("/missing/pkg.dat")), QStringLiteral("skins/"));
    ASSERT_TRUE(QTest::qWaitFor([&]() { return answers.got.size() == 2; }, 20000));
    EXPECT_EQ(answers.got.last(), qMakePair(false, QStringLiteral("downloadFaild")));
    EXPECT_FALSE(job.isFileRunning());
}

// A double click: the second job for an address that is downloading waits
// for that download and gets its answer; a job for another address that lands
// in the same file starts once the first is done.
TEST(DownloadJob, SameFileAtOnceIsDownloadedOnce)
{
    LoopbackServer server, otherServer;
    ASSERT_TRUE(server.ok() && otherServer.ok());
    AppFolder app;
    server.putFile(QStringLiteral("pkg.dat"), package());
    otherServer.putFile(QStringLiteral("pkg.dat"), buildPackage({{QStringLiteral("a.bin"), QByteArray("other")}}));
    Answers first, second, third, missing1, missing2;
    wrapFileDownload a(nullptr), b(nullptr), c(nullptr), d(nullptr), e(nullptr);
    a.setCallback(first.callback());
    b.setCallback(second.callback());
    c.setCallback(third.callback());
    d.setCallback(missing1.callback());
    e.setCallback(missing2.callback());
    a.downloadFile(server.url(QStringLiteral("/chunked/pkg.dat")), QStringLiteral("d/"));
    b.downloadFile(server.url(QStringLiteral("/chunked/pkg.dat")), QStringLiteral("d/"));
    // Another address, the same file name: after the first, not beside it.
    c.downloadFile(otherServer.url(QStringLiteral("/files/pkg.dat")), QStringLiteral("d/"));
    d.downloadFile(server.url(QStringLiteral("/missing/gone.dat")), QString());
    e.downloadFile(server.url(QStringLiteral("/missing/gone.dat")), QString());
    EXPECT_TRUE(b.isFileRunning());
    ASSERT_TRUE(QTest::qWaitFor([&]() {
        return first.got.size() + second.got.size() + third.got.size() + missing1.got.size() + missing2.got.size() == 5;
    }, 30000));
    using Got = QList<QPair<bool, QString>>;
    const Got ok{qMakePair(true, app.path(QStringLiteral("d/pkg.dat")))};
    EXPECT_EQ(first.got, ok);
    EXPECT_EQ(second.got, ok);
    EXPECT_EQ(third.got, ok);
    const Got failed{qMakePair(false, QStringLiteral("downloadFaild"))};
    EXPECT_EQ(missing1.got, failed);
    EXPECT_EQ(missing2.got, failed);
    // The third download came last: its entry is what the folder holds.
    EXPECT_EQ(app.read(QStringLiteral("a.bin")), QByteArray("other"));
    EXPECT_EQ(app.read(QStringLiteral("sub/b.txt")), kEntryB);
    QStringList paths;
    for (const QJsonObject &r : server.requests())
        paths << r.value(QStringLiteral("path")).toString();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/chunked/pkg.dat"), QStringLiteral("/missing/gone.dat")}));
    ASSERT_EQ(otherServer.requests().size(), 1);
    EXPECT_GT(otherServer.requests().first().value(QStringLiteral("time")).toDouble(),
              server.requests().first().value(QStringLiteral("time")).toDouble() + 0.25);
    EXPECT_FALSE(a.isFileRunning() || b.isFileRunning() || c.isFileRunning());
}

TEST(DownloadJob, FirmwareFinishedAndFailed)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("fw.dat"), buildPackage({{QStringLiteral("update.bin"), noise(5000, 9)}}));
    QStringList events;
    updateHooks().sendUpdateFirmware = [&events](const QString &text) { events << text; };
    Answers answers;

    wrapFileDownload job(nullptr);
    QSignalSpy binFinished(&job, &wrapFileDownload::signal_downBinFinish);
    job.setCallback(answers.callback());
    job.downloadBin(server.url(QStringLiteral("/files/fw.dat")), QString());
    ASSERT_TRUE(binFinished.wait(20000));
    EXPECT_TRUE(app.read(QStringLiteral("update.bin")) == noise(5000, 9));
    EXPECT_FALSE(job.isBinRunning());
    EXPECT_TRUE(answers.got.isEmpty());

    // A failed firmware download ends its own pair and tells the page.
    job.downloadBin(server.url(QStringLiteral("/missing/fw.dat")), QString());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !answers.got.isEmpty(); }, 20000));
    EXPECT_EQ(answers.got, (QList<QPair<bool, QString>>{{false, QStringLiteral("downloadFaild")}}));
    EXPECT_EQ(events, QStringList{QStringLiteral("updatefailed")});
    EXPECT_FALSE(job.isBinRunning());
    EXPECT_EQ(binFinished.count(), 1);
    updateHooks() = UpdateHooks();
}

TEST(DownloadJob, WithoutCallbackNothingIsAnswered)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("fw.dat"), buildPackage({{QStringLiteral("update.bin"), QByteArray("x")}}));
    wrapFileDownload job(nullptr);
    QSignalSpy binFinished(&job, &wrapFileDownload::signal_downBinFinish);
    job.downloadBin(server.url(QStringLiteral("/files/fw.dat")), QString());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return !job.isBinRunning(); }, 20000));
    EXPECT_EQ(binFinished.count(), 0);
    EXPECT_EQ(app.read(QStringLiteral("update.bin")), QByteArray("x"));
}

// The job's end stops its download thread and waits for it: nothing of the
// download runs on, and no answer comes after the job is gone.
TEST(DownloadJob, DestroyedWhileDownloading)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("slow.dat"), package());
    Answers answers;
    {
        wrapFileDownload job(nullptr);
        job.setCallback(answers.callback());
        job.downloadFile(server.url(QStringLiteral("/chunked/slow.dat")), QString());
        ASSERT_TRUE(QTest::qWaitFor([&]() { return !server.requests().isEmpty(); }, 10000));
    }
    QTest::qWait(500);
    EXPECT_TRUE(answers.got.isEmpty());
}

// A quit while a job unpacks a package of many files: the job's end stops
// the unpacking and returns within a second, with no answer given.
TEST(DownloadJob, DestroyedWhileUnpacking)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    const quint32 count = 199999;
    PayloadStream payload(count);
    for (quint32 i = 0; i < count; ++i)
        payload.add(QStringLiteral("many/%1").arg(i), QByteArray());
    server.putFile(QStringLiteral("many.dat"), packPayload(payload.bytes(), 1));
    auto filesIn = [&app](int atMost) {
        int n = 0;
        QDirIterator it(app.path(QStringLiteral("many")), QDir::Files | QDir::Hidden);
        while (n < atMost && it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    };
    Answers answers;
    auto *job = new wrapFileDownload(nullptr);
    job->setCallback(answers.callback());
    job->downloadFile(server.url(QStringLiteral("/files/many.dat")), QString());
    ASSERT_TRUE(QTest::qWaitFor([&]() { return filesIn(100) >= 100 || !answers.got.isEmpty(); }, 30000));
    ASSERT_TRUE(answers.got.isEmpty()) << "unpacked before the job could be ended";

    QElapsedTimer timer;
    timer.start();
    delete job;
    EXPECT_LT(timer.elapsed(), 1000) << "ending the job waited for the unpacking";
    QTest::qWait(100);
    EXPECT_TRUE(answers.got.isEmpty());
    EXPECT_LT(filesIn(int(count)), int(count));
}
