// The pages' XML files against a temporary application folder.
#include "core/appglobals.h"
#include "fakeanswer.h"
#include "mainwindow/xmlfilecache.h"
#include "mainwindow/xpathevaluator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Also compared byte for byte with the file on disk, to show that a refused change or a write-back
// with nothing pending leaves it alone. The keys sit two tabs deep here, but a read of Conf prints
// them one tab deep, because selected nodes are printed afresh from their own level.
const char *profileXml =
    "<?xml version=\"1.0\"?>\n"
    "<Configuration>\n"
    "\t<Conf>\n"
    "\t\t<Key Index=\"2\">dev-1</Key>\n"
    "\t\t<Key Index=\"3\">x</Key>\n"
    "\t</Conf>\n"
    "</Configuration>\n";

// Gives each test a new application folder, a folder outside it and an empty cache. gtest builds
// the members before SetUp() runs, so the cache exists before the folder prefix is set and has to
// look the prefix up when it is called.
class XmlFileCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(outside.isValid());
        // One level below the temporary folder, so that a name climbing out with ".." still lands
        // inside dir, where the tests can look for it.
        app = dir.path() + QStringLiteral("/app");
        ASSERT_TRUE(QDir().mkpath(app));
        // The prefix is process-wide and ends in a slash, while app has none; expected paths are
        // therefore built as app + "/name".
        setAppDirPrefix(app + QLatin1Char('/'));
        XPathEvaluator::setProgram(QStringLiteral(OXA_APP_DIR "/oxaxpath"));
    }
    void TearDown() override
    {
        // Both settings outlive the fixture object, so they are put back before the folder they
        // point into is deleted.
        setAppDirPrefix(QString());
        XPathEvaluator::setProgram(QString());
    }

    // The folder must exist already. A failed ASSERT here leaves just this helper, not the calling
    // test. The file is truncated on open and closed on return, so the cache sees the full bytes
    // afterwards.
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened gives a marker text, so it cannot be mistaken for an empty
    // file.
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // waitMs: how long an answer that comes later is waited for.
    RecordedAnswer run(void (XmlFileCache::*cmd)(const QVariantMap &, const PageAnswerPtr &),
                       const QVariantMap &args, int *count = nullptr, int waitMs = 0)
    {
        // The test and the command share the answer object, so an answer that comes after the call
        // has returned is still recorded.
        auto answer = makeFakeAnswer();
        (cache.*cmd)(args, answer);
        // With waitMs at 0 the event loop is not run, and just the answers given during the call
        // itself count. Otherwise the wait ends at the first answer; a timeout is not reported
        // here but shows up as a count of 0.
        if (waitMs)
            (void)QTest::qWaitFor([&] { return !answer->answers.isEmpty(); }, waitMs);
        if (count)
            *count = answer->answers.size();
        // A command may stay silent but must not answer twice. Silence yields a default record, so
        // a test that cares about the difference has to pass count.
        EXPECT_LE(answer->answers.size(), 1);
        return answer->answers.value(0, RecordedAnswer{});
    }
    // A query is answered once the XPath worker has run it.
    RecordedAnswer read(const QString &file, const QString &xpath, int *count = nullptr)
    {
        // The ten seconds are an upper limit: a refusal given during the call ends the wait at
        // once.
        return run(&XmlFileCache::readFileToStr,
                   {{QStringLiteral("FuncName"), QStringLiteral("ReadFileToStr")},
                    {QStringLiteral("FilePath"), file},
                    {QStringLiteral("Xpath"), xpath}},
                   count, 10000);
    }
    RecordedAnswer modify(const QString &file, const QString &content)
    {
        // No wait is passed, so a change has to be answered before the call returns.
        return run(&XmlFileCache::modifyFileFromStr,
                   {{QStringLiteral("FilePath"), file}, {QStringLiteral("ContentStr"), content}});
    }
    // Returns the number of answers, because silence is a result of its own for this command. out
    // is left untouched when there was none.
    int savexml(RecordedAnswer *out = nullptr)
    {
        auto answer = makeFakeAnswer();
        cache.savexml(answer);
        if (out && !answer->answers.isEmpty())
            *out = answer->answers.first();
        return answer->answers.size();
    }

    // Members are destroyed in reverse order, so the cache goes first, while both folders still
    // exist. Keep it declared last.
    QTemporaryDir dir;
    QTemporaryDir outside;
    QString app;
    XmlFileCache cache;
};

TEST_F(XmlFileCacheTest, ReadsNodesSelectedByXpath)
{
    writeFile(app + QStringLiteral("/profile.xml"), profileXml);
    // Each selected element is printed with a line end of its own, so two keys give two lines. An
    // attribute or a path that matches nothing succeeds with empty text; an empty or malformed
    // expression fails with code 0.
    const struct { const char *xpath; bool ok; const char *text; } cases[] = {
        {"/Configuration/Conf/Key[@Index=2]", true, "<Key Index=\"2\">dev-1</Key>\n"},
        {"/Configuration/Conf/Key", true, "<Key Index=\"2\">dev-1</Key>\n<Key Index=\"3\">x</Key>\n"},
        {"/Configuration/Conf", true,
         "<Conf>\n\t<Key Index=\"2\">dev-1</Key>\n\t<Key Index=\"3\">x</Key>\n</Conf>\n"},
        {"//Key/@Index", true, ""},
        {"/Nothing", true, ""},
        {"", false, nullptr},
        {"/Configuration/[", false, nullptr},
        {"count(((", false, nullptr},
    };
    for (const auto &c : cases) {
        int count = 0;
        const RecordedAnswer a = read(QStringLiteral("profile.xml"), QString::fromUtf8(c.xpath), &count);
        // Stops here if no answer came, since the checks below would otherwise look at a default
        // record.
        ASSERT_EQ(count, 1) << c.xpath;
        EXPECT_EQ(a.success, c.ok) << c.xpath;
        if (c.ok)
            EXPECT_EQ(a.text, QString::fromUtf8(c.text)) << c.xpath;
        else
            EXPECT_EQ(a.code, 0) << c.xpath;
    }
}

TEST_F(XmlFileCacheTest, MissingFileIsNotCachedAndIsReadOnceItExists)
{
    int count = 0;
    RecordedAnswer a = read(QStringLiteral("later.xml"), QStringLiteral("/Configuration"), &count);
    ASSERT_EQ(count, 1);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.text, QStringLiteral("queryProfile load xml file failed!"));
    // If the failed load left an entry behind, the read after the file is created could not find
    // the new text.
    EXPECT_TRUE(cache.isEmpty());

    writeFile(app + QStringLiteral("/later.xml"), profileXml);
    a = read(QStringLiteral("later.xml"), QStringLiteral("//Key[@Index=3]"));
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.text, QStringLiteral("<Key Index=\"3\">x</Key>\n"));

    // Cached now: a change on disk is not seen.
    writeFile(app + QStringLiteral("/later.xml"), "<Other/>");
    a = read(QStringLiteral("later.xml"), QStringLiteral("//Key[@Index=3]"));
    EXPECT_EQ(a.text, QStringLiteral("<Key Index=\"3\">x</Key>\n"));
}

TEST_F(XmlFileCacheTest, ReadWithoutFilePathGivesNoAnswer)
{
    // Starts at -1, so that a 0 afterwards can only have been set by run().
    int count = -1;
    run(&XmlFileCache::readFileToStr, {{QStringLiteral("Xpath"), QStringLiteral("/")}}, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(XmlFileCacheTest, ModifyCreatesStoresAndWritesBack)
{
    const QString path = app + QStringLiteral("/cfg/new.xml");
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/cfg")));
    RecordedAnswer a = modify(QStringLiteral("cfg/new.xml"),
                              QStringLiteral("<?xml version=\"1.0\"?><!-- c --><a><b k=\"1\">t</b></a>"));
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.text, QStringLiteral("ModifyFileFromStr success"));
    // What is stored is the parsed document printed again: the comment is gone, the declaration
    // has its own line, children are indented by tabs and a line end closes the text.
    const QByteArray expected = "<?xml version=\"1.0\"?>\n<a>\n\t<b k=\"1\">t</b>\n</a>\n";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_TRUE(cache.pendingPaths().isEmpty());
    // Entries are keyed by the absolute path, not by the name the page gave, and hold the same
    // text as the file.
    EXPECT_EQ(cache.fileCache().value(path), QString::fromUtf8(expected));

    // Reads come from the cache, not from the disk.
    writeFile(path, "<changed/>");
    a = read(QStringLiteral("cfg/new.xml"), QStringLiteral("/a/b"));
    EXPECT_EQ(a.text, QStringLiteral("<b k=\"1\">t</b>\n"));

    // A second change replaces the text and is written back at once.
    EXPECT_TRUE(modify(QStringLiteral("cfg/new.xml"), QStringLiteral("<a><c/></a>")).success);
    // The new content had no declaration, yet one is written, and the empty element comes out as
    // "<c />".
    const QByteArray second = "<?xml version=\"1.0\"?>\n<a>\n\t<c />\n</a>\n";
    EXPECT_EQ(readFile(path), second);
    EXPECT_EQ(cache.fileCache().value(path), QString::fromUtf8(second));
}

TEST_F(XmlFileCacheTest, InvalidContentLeavesFileAndCacheUnchanged)
{
    writeFile(app + QStringLiteral("/keep.xml"), profileXml);
    // Loads the file first, so that the cache holds an entry a bad change could damage.
    read(QStringLiteral("keep.xml"), QStringLiteral("/"));
    const auto before = cache.fileCache();
    // Empty, plain text, crossed tags and an element left open: each has to be turned down before
    // the file or the cache is touched.
    for (const char *content : {"", "not xml at all", "<a><b></a>", "<a>"}) {
        const RecordedAnswer a = modify(QStringLiteral("keep.xml"), QString::fromUtf8(content));
        EXPECT_FALSE(a.success) << content;
        EXPECT_EQ(a.code, 0);
    }
    EXPECT_EQ(cache.fileCache(), before);
    EXPECT_TRUE(cache.pendingPaths().isEmpty());
    EXPECT_EQ(readFile(app + QStringLiteral("/keep.xml")), QByteArray(profileXml));
    // The same for a name not seen before: no file may be created as a side effect.
    EXPECT_FALSE(modify(QStringLiteral("fresh.xml"), QStringLiteral("<a>")).success);
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("/fresh.xml")));
}

TEST_F(XmlFileCacheTest, PathsOutsideTheApplicationFolderAreRefused)
{
    const QString secret = outside.path() + QStringLiteral("/secret.xml");
    writeFile(secret, profileXml);
    // One link to a folder and one to a file. Both names look as if they were inside the
    // application folder, so comparing the path text alone would let them through.
    ASSERT_TRUE(QFile::link(outside.path(), app + QStringLiteral("/out")));
    ASSERT_TRUE(QFile::link(secret, app + QStringLiteral("/linked.xml")));
    const QString rel = QStringLiteral("../../") + QDir(QStringLiteral("/")).relativeFilePath(secret);
    // "a/../../x.xml" goes down one level and up two, ending beside the application folder;
    // "out/new.xml" would create a file that does not exist yet behind the link.
    const QStringList names = {
        QStringLiteral("../secret.xml"), rel, QStringLiteral("a/../../x.xml"),
        QStringLiteral("out/secret.xml"), QStringLiteral("linked.xml"), QStringLiteral("out/new.xml"),
    };
    // The folder itself is no file: reading it fails as a missing file does.
    const QStringList folderNames = {QStringLiteral(""), QStringLiteral("."), QStringLiteral("sub/..")};
    for (const QString &name : names + folderNames) {
        const RecordedAnswer r = read(name, QStringLiteral("/Configuration"));
        EXPECT_FALSE(r.success) << name.toStdString();
        // Compares two truth values: the load failure text must appear for the folder names and
        // must not appear for the others, which are turned down before a load is tried.
        EXPECT_EQ(r.text == QStringLiteral("queryProfile load xml file failed!"), folderNames.contains(name))
            << name.toStdString();
        const RecordedAnswer m = modify(name, QStringLiteral("<evil/>"));
        EXPECT_FALSE(m.success) << name.toStdString();
    }
    // A refused name is not kept as pending either, unlike a permitted file that merely cannot be
    // written at the moment.
    EXPECT_TRUE(cache.isEmpty());
    EXPECT_EQ(readFile(secret), QByteArray(profileXml));
    EXPECT_FALSE(QFile::exists(outside.path() + QStringLiteral("/new.xml")));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/x.xml")));

    // An absolute-looking name is taken below the folder, as the pages join it.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/abs")));
    EXPECT_TRUE(modify(QStringLiteral("/abs/ok.xml"), QStringLiteral("<ok/>")).success);
    EXPECT_TRUE(QFile::exists(app + QStringLiteral("/abs/ok.xml")));
}

// A lone surrogate has no form in the file system's encoding: at the end of
// a path it is dropped, elsewhere replaced, so the page's name is not the
// one that would be written ("sub/..\uD800" would be the folder itself).
TEST_F(XmlFileCacheTest, NamesWithLoneSurrogatesAreRefused)
{
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/sub")));
    // The two halves of a surrogate pair. Each is used without its partner, so neither forms a
    // character.
    const QChar high(0xD800);
    const QChar low(0xDC00);
    // Covers a half at the end of a file name, after "..", in a subfolder and in the middle of a
    // name, where it would be replaced instead of dropped.
    const QStringList names = {QStringLiteral("notes.xml") + high, QStringLiteral("sub/..") + high,
                               QStringLiteral("sub/x.xml") + low, QStringLiteral("a%1b.xml").arg(high)};
    for (const QString &name : names) {
        const RecordedAnswer m = modify(name, QStringLiteral("<x/>"));
        EXPECT_FALSE(m.success);
        EXPECT_EQ(m.text, QStringLiteral("file path holds a name the file system cannot take"));
        EXPECT_FALSE(read(name, QStringLiteral("/x")).success);
    }
    EXPECT_TRUE(cache.isEmpty());
    // The listing would show a file written under any altered name, such as "notes.xml" with the
    // last character dropped, so the check does not depend on guessing that name.
    EXPECT_EQ(QDir(app).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("sub")});
    EXPECT_TRUE(QDir(app + QStringLiteral("/sub")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Besides the client's files, where the runtime looks for code in the
// application folder: the library loader's "haswell" folder, the browser
// engine's plug-ins and dictionaries.
TEST_F(XmlFileCacheTest, WhereTheRuntimeLoadsFromIsNoPageFile)
{
    // The folders are created first, so that the refusal cannot come from a missing folder.
    for (const char *folder : {"haswell", "qtwebengine_dictionaries"})
        ASSERT_TRUE(QDir().mkpath(app + QLatin1Char('/') + QLatin1String(folder)));
    for (const char *name : {"haswell/libUsbInterface.so", "haswell/7402DirDll", "libwidevinecdm.so",
                             "libpepflashplayer.so", "qtwebengine_dictionaries/en-US.bdic", "UsbInterface.so"}) {
        const RecordedAnswer m = modify(QLatin1String(name), QStringLiteral("<x/>"));
        EXPECT_FALSE(m.success) << name;
        // The reason is checked as well, because a plain write failure would also give success as
        // false.
        EXPECT_EQ(m.text, QStringLiteral("file path names one of the client's own files")) << name;
        EXPECT_FALSE(QFile::exists(app + QLatin1Char('/') + QLatin1String(name))) << name;
    }
    // A folder of that name elsewhere is the pages' like any other.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/skins/haswell")));
    EXPECT_TRUE(modify(QStringLiteral("skins/haswell/libUsbInterface.so"), QStringLiteral("<x/>")).success);
}

TEST_F(XmlFileCacheTest, AFileThatCannotBeWrittenIsKeptPendingAndWrittenOnceItCanBe)
{
    writeFile(app + QStringLiteral("/locked.xml"), "<old/>");
    // Puts a file in the cache that is on disk and unchanged; it must not show up among the
    // pending paths below.
    read(QStringLiteral("locked.xml"), QStringLiteral("/"));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/ro")));
    QFile::setPermissions(app + QStringLiteral("/ro"), QFile::ReadOwner | QFile::ExeOwner);
    // A folder that is missing (also behind a name that looks absolute), a
    // file that is a folder, and a folder that cannot be written.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/folder.xml")));
    // Permission bits do not stop a process running as root, so the test asks whether the folder
    // is still writable and then leaves that case out.
    const bool root = QFileInfo(app + QStringLiteral("/ro")).isWritable();
    struct Case { QString name; QString reason; };
    // "/tmp/a.xml" means tmp/a.xml below the application folder, where no tmp folder exists yet.
    // The reason is matched as the start of the text after the common prefix.
    QList<Case> unwritable = {{"gone/a.xml", "its folder does not exist"},
                              {"/tmp/a.xml", "its folder does not exist"},
                              {"folder.xml", "a folder has that name"}};
    if (!root)
        unwritable.append(Case{"ro/a.xml", "Permission denied"});
    QStringList pending;
    for (const Case &c : unwritable) {
        const RecordedAnswer a = modify(c.name, QStringLiteral("<a/>"));
        EXPECT_FALSE(a.success) << c.name.toStdString();
        EXPECT_EQ(a.code, 0);
        EXPECT_TRUE(a.text.startsWith(QStringLiteral("ModifyFileFromStr failed: ") + c.reason)) << a.text.toStdString();
        // The device writes still find the text; it waits to be written.
        const QString path = QDir::cleanPath(app + QLatin1Char('/') + c.name);
        // The change is reported as failed, yet its printed text is already what the cache returns
        // for that path.
        EXPECT_EQ(cache.fileCache().value(path), QStringLiteral("<?xml version=\"1.0\"?>\n<a />\n"));
        pending.append(path);
    }
    // The paths come in the order the changes were made, not sorted: "gone/a.xml" stands before
    // "folder.xml".
    EXPECT_EQ(cache.pendingPaths(), pending);

    // Other files are written all the same; a write-back leaves the rest
    // pending, and "savexml" says nothing while any is.
    EXPECT_TRUE(modify(QStringLiteral("b.xml"), QStringLiteral("<b/>")).success);
    EXPECT_EQ(readFile(app + QStringLiteral("/b.xml")), QByteArray("<?xml version=\"1.0\"?>\n<b />\n"));
    EXPECT_EQ(savexml(), 0);
    EXPECT_FALSE(cache.flushFileCache());
    EXPECT_EQ(cache.pendingPaths(), pending);

    // Once they can be written, the next write-back writes them.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/gone")));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/tmp")));
    // The folder has to go before a file can take its name.
    ASSERT_TRUE(QDir().rmdir(app + QStringLiteral("/folder.xml")));
    // Write permission is needed for the pending file and also lets the temporary folder be
    // removed at the end.
    QFile::setPermissions(app + QStringLiteral("/ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RecordedAnswer a;
    // Nothing else is called after the obstacles are cleared, so it is savexml itself that writes
    // the pending texts before it answers.
    EXPECT_EQ(savexml(&a), 1);
    EXPECT_EQ(a.text, QStringLiteral("save xml success"));
    EXPECT_TRUE(cache.pendingPaths().isEmpty());
    for (const QString &path : pending)
        EXPECT_EQ(readFile(path), QByteArray("<?xml version=\"1.0\"?>\n<a />\n")) << path.toStdString();
}

// A string of nested elements: depth levels of <a>, closed again.
QString nested(int depth, const QString &inside = QString())
{
    // A depth of 2 with "x" inside gives "<a><a>x</a></a>".
    return QStringLiteral("<a>").repeated(depth) + inside + QStringLiteral("</a>").repeated(depth);
}

TEST_F(XmlFileCacheTest, DeepOrHugeXmlIsRefusedAndChangesNothing)
{
    writeFile(app + QStringLiteral("/keep.xml"), profileXml);
    read(QStringLiteral("keep.xml"), QStringLiteral("/"));
    const auto before = cache.fileCache();
    // 250 levels with many children print to more than the limit: every
    // line carries one tab per level.
    const QString wide = nested(250, QStringLiteral("<b/>").repeated(70000));
    // The first case is one level over the limit; the far deeper ones show that the depth is
    // caught without running out of stack.
    const struct { QString content; QString text; } cases[] = {
        {nested(XmlFileCache::maxXmlDepth + 1), QStringLiteral("xml is nested too deeply")},
        {nested(10000), QStringLiteral("xml is nested too deeply")},
        {nested(200000), QStringLiteral("xml is nested too deeply")},
        {wide, QStringLiteral("xml text is too large")},
    };
    for (const auto &c : cases) {
        const RecordedAnswer a = modify(QStringLiteral("keep.xml"), c.content);
        // Prints the size and not the content, which can be over a million characters long.
        EXPECT_FALSE(a.success) << c.content.size();
        EXPECT_EQ(a.text, c.text) << c.content.size();
        EXPECT_FALSE(modify(QStringLiteral("fresh.xml"), c.content).success);
    }
    EXPECT_EQ(cache.fileCache(), before);
    EXPECT_EQ(readFile(app + QStringLiteral("/keep.xml")), QByteArray(profileXml));
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("/fresh.xml")));

    // Files on disk are held to the same bounds when read.
    writeFile(app + QStringLiteral("/deep.xml"), nested(10000).toUtf8());
    writeFile(app + QStringLiteral("/wide.xml"), wide.toUtf8());
    EXPECT_EQ(read(QStringLiteral("deep.xml"), QStringLiteral("//a")).text, QStringLiteral("xml is nested too deeply"));
    const RecordedAnswer w = read(QStringLiteral("wide.xml"), QStringLiteral("/a"));
    EXPECT_FALSE(w.success);
    EXPECT_EQ(w.text, QStringLiteral("xml text is too large"));

    // Within the bounds all is as before.
    EXPECT_TRUE(modify(QStringLiteral("ok.xml"), nested(XmlFileCache::maxXmlDepth)).success);
    // Selects the second level, yet the printed text starts without a tab.
    const RecordedAnswer ok = read(QStringLiteral("ok.xml"), QStringLiteral("/a/a"));
    EXPECT_TRUE(ok.success);
    EXPECT_TRUE(ok.text.startsWith(QStringLiteral("<a>\n\t<a>\n")));
}

TEST_F(XmlFileCacheTest, OverlongPathsAreRefusedAtOnce)
{
    // 200,005 characters, in short names, so it is the length of the whole path that counts here
    // and not that of a single name.
    const QString longPath = QStringLiteral("a/").repeated(100000) + QStringLiteral("x.xml");
    const QString longName = QStringLiteral("n").repeated(XmlFileCache::maxNameLength + 1) + QStringLiteral(".xml");
    const RecordedAnswer r = read(longPath, QStringLiteral("/"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.text, QStringLiteral("file path is too long"));
    const RecordedAnswer m = modify(longPath, QStringLiteral("<a/>"));
    EXPECT_FALSE(m.success);
    EXPECT_EQ(m.text, QStringLiteral("file path is too long"));
    // A name longer than a name can be says so.
    for (const RecordedAnswer &a : {modify(longName, QStringLiteral("<a/>")), read(longName, QStringLiteral("/"))}) {
        EXPECT_FALSE(a.success);
        EXPECT_EQ(a.text, QStringLiteral("file name is too long"));
    }
    // An empty string is how resolveAppPath() reports a refusal.
    EXPECT_TRUE(XmlFileCache::resolveAppPath(longName).isEmpty());
    EXPECT_TRUE(XmlFileCache::resolveAppPath(QStringLiteral("b/").repeated(XmlFileCache::maxPathLength / 2)).isEmpty());
    // None of these folders exist; a path can be resolved without them.
    EXPECT_EQ(XmlFileCache::resolveAppPath(QStringLiteral("b/").repeated(100) + QStringLiteral("c.xml")),
              app + QLatin1Char('/') + QStringLiteral("b/").repeated(100) + QStringLiteral("c.xml"));
    EXPECT_TRUE(cache.isEmpty());
}

// More text than the bound: the least recently used texts that are on disk
// are let go of and read from disk again when asked for; texts that could
// not be written are kept, up to the bound.
TEST_F(XmlFileCacheTest, HeldTextsKeepToTheirBound)
{
    // Ten megabytes of XML, twenty as held.
    const QString big = QStringLiteral("<a>") + (QStringLiteral("<b>") + QString(1000, QLatin1Char('x')) + QStringLiteral("</b>")).repeated(10000)
        + QStringLiteral("</a>");
    // Three of these texts fit under the bound and a fourth does not, so writing big3 pushes out
    // big0, the oldest.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(modify(QStringLiteral("big%1.xml").arg(i), big).success) << i;
    EXPECT_LE(cache.heldBytes(), XmlFileCache::maxHeldBytes);
    // heldTexts() gives what is in memory now, while fileCache() further down also covers files
    // that were let go of.
    QMap<QString, QString> held = cache.heldTexts();
    EXPECT_FALSE(held.contains(app + QStringLiteral("/big0.xml")));
    EXPECT_TRUE(held.contains(app + QStringLiteral("/big3.xml")));
    // The device writes see every file, the one let go of read from disk.
    const QMap<QString, QString> all = cache.fileCache();
    EXPECT_EQ(all.size(), 4);
    // All four files have the same content, so big3 serves as the expected value.
    EXPECT_EQ(all.value(app + QStringLiteral("/big0.xml")), held.value(app + QStringLiteral("/big3.xml")));

    // A page's read brings it back; the least recently used goes instead.
    EXPECT_EQ(read(QStringLiteral("big0.xml"), QStringLiteral("/a/b[1]")).text,
              QStringLiteral("<b>") + QString(1000, QLatin1Char('x')) + QStringLiteral("</b>\n"));
    // Reading big0 made it the most recently used, which leaves big1 as the oldest.
    held = cache.heldTexts();
    EXPECT_TRUE(held.contains(app + QStringLiteral("/big0.xml")));
    EXPECT_FALSE(held.contains(app + QStringLiteral("/big1.xml")));

    // Unwritten texts stay, as far as the bound lets them.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(modify(QStringLiteral("gone/p%1.xml").arg(i), big).success) << i;
    // The first three texts push out the ones that are on disk. The fourth finds nothing left that
    // may be dropped, so p3 is neither written nor kept.
    EXPECT_EQ(cache.pendingPaths(), (QStringList{app + "/gone/p0.xml", app + "/gone/p1.xml", app + "/gone/p2.xml"}));
    EXPECT_LE(cache.heldBytes(), XmlFileCache::maxHeldBytes);
    held = cache.heldTexts();
    // For a pending path the text in memory is the sole copy; letting go of it would lose the
    // change.
    for (const QString &path : cache.pendingPaths())
        EXPECT_TRUE(held.contains(path)) << path.toStdString();
}

TEST_F(XmlFileCacheTest, AQueryPastItsTimeLimitIsGivenUpAndTheNextOneRuns)
{
    // Large enough to keep the slow query busy: as written, it counts all 40000 elements again for
    // each of them, 1.6 billion visits.
    writeFile(app + QStringLiteral("/wide.xml"), "<a>" + QByteArray("<b/>").repeated(40000) + "</a>");
    writeFile(app + QStringLiteral("/small.xml"), "<a><b/><b/><b/></a>");
    // Unlike read(), this returns without waiting, so that queries can pile up behind the first.
    const auto query = [&](const char *xpath, const char *file = "wide.xml") {
        auto answer = makeFakeAnswer();
        cache.readFileToStr({{QStringLiteral("FilePath"), QString::fromUtf8(file)}, {QStringLiteral("Xpath"), QString::fromUtf8(xpath)}},
                            answer);
        return answer;
    };
    QElapsedTimer timer;
    timer.start();
    const auto slow = query("//b[count(//b) > 0][1]");
    // Queries wait in turn behind it, so many; past that they are refused at once.
    QList<std::shared_ptr<FakeAnswer>> waiting;
    for (int i = 0; i < XPathEvaluator::maxWaiting; ++i)
        waiting.append(query("/a/b[2]", "small.xml"));
    const auto refused = query("/a/b[3]", "small.xml");
    // The event loop has not run since the first query, so the refusal must have been given during
    // its own call.
    EXPECT_TRUE(slow->answers.isEmpty());
    ASSERT_EQ(refused->answers.size(), 1);
    EXPECT_EQ(refused->answers[0].text, QStringLiteral("too many Xpath queries are waiting"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !slow->answers.isEmpty(); }, 10000));
    EXPECT_LT(timer.elapsed(), XPathEvaluator::timeLimitMs + 2500);
    // The queue is worked through in turn, so once the last one is answered the others have been
    // too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting.last()->answers.isEmpty(); }, 10000));
    ASSERT_EQ(slow->answers.size(), 1);
    EXPECT_FALSE(slow->answers[0].success);
    EXPECT_EQ(slow->answers[0].text, QStringLiteral("Xpath query took too long"));
    for (const auto &w : waiting) {
        ASSERT_EQ(w->answers.size(), 1);
        EXPECT_EQ(w->answers[0].text, QStringLiteral("<b />\n"));
    }
}

TEST_F(XmlFileCacheTest, WithoutItsWorkerAQueryFailsAndTheCacheGoesAtOnce)
{
    writeFile(app + QStringLiteral("/p.xml"), profileXml);
    // The file itself loads, so the failure below comes from the query alone and has its own text.
    XPathEvaluator::setProgram(app + QStringLiteral("/no-such-worker"));
    RecordedAnswer a = read(QStringLiteral("p.xml"), QStringLiteral("/Configuration"));
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.text, QStringLiteral("Xpath query failed"));
    XPathEvaluator::setProgram(QStringLiteral(OXA_APP_DIR "/oxaxpath"));
    // The same cache works again with the program restored: a failed start is not remembered.
    EXPECT_TRUE(read(QStringLiteral("p.xml"), QStringLiteral("/Configuration")).success);

    // A cache that goes while a query runs ends its worker and answers nothing.
    writeFile(app + QStringLiteral("/wide.xml"), "<a>" + QByteArray("<b/>").repeated(40000) + "</a>");
    auto answer = makeFakeAnswer();
    QElapsedTimer timer;
    {
        XmlFileCache other;
        other.readFileToStr({{QStringLiteral("FilePath"), QStringLiteral("wide.xml")},
                             {QStringLiteral("Xpath"), QStringLiteral("//b[count(//b) > 0][1]")}},
                            answer);
        // Gives the worker time to start, so that the cache is destroyed in the middle of a query.
        QTest::qWait(300);
        // Started just before the scope ends, so it measures the destructor, which must not sit
        // out the query.
        timer.start();
    }
    EXPECT_LT(timer.elapsed(), 1500);
    // Runs the event loop once more, to give a late answer the chance to show up.
    QTest::qWait(100);
    EXPECT_TRUE(answer->answers.isEmpty());
}

TEST_F(XmlFileCacheTest, SavexmlNeedsACachedFile)
{
    // With nothing in the cache there is no answer at all, not even a failure.
    EXPECT_EQ(savexml(), 0);
    writeFile(app + QStringLiteral("/r.xml"), profileXml);
    read(QStringLiteral("r.xml"), QStringLiteral("/"));
    RecordedAnswer a;
    EXPECT_EQ(savexml(&a), 1);
    EXPECT_EQ(a.text, QStringLiteral("save xml success"));
    // Nothing pending: the file is left as it was.
    EXPECT_EQ(readFile(app + QStringLiteral("/r.xml")), QByteArray(profileXml));
}

TEST_F(XmlFileCacheTest, ConfXmlAlwaysMeansTheBuiltInProfiles)
{
    // The change is accepted, but the reads below still get the built-in text and not this one.
    EXPECT_TRUE(modify(QStringLiteral("conf.xml"), QStringLiteral("<root name=\"mine\"/>")).success);
    // The name counts wherever it appears in the path, even in "../conf.xml", although climbing
    // out of the folder is refused for other files.
    for (const char *name : {"conf.xml", "sub/conf.xml.bak", "../conf.xml"}) {
        const RecordedAnswer a = read(QString::fromUtf8(name), QStringLiteral("/root/client[@Name='Oxa']/@LoadPath"));
        // The query selects an attribute, which prints as empty text, so just its success is
        // checked.
        EXPECT_TRUE(a.success) << name;
        const RecordedAnswer b = read(QString::fromUtf8(name), QStringLiteral("/root"));
        EXPECT_TRUE(b.text.contains(QStringLiteral("http://ui.oxa.example.com/local/OXA/login.html"))) << name;
    }
}

TEST_F(XmlFileCacheTest, LocalConfAnswersTheResourceText)
{
    auto answer = makeFakeAnswer();
    // Called without a cache object, and answered before the call returns.
    XmlFileCache::getLocalConf({{QStringLiteral("Name"), QStringLiteral("Mouse")}}, answer);
    ASSERT_EQ(answer->answers.size(), 1);
    EXPECT_TRUE(answer->answers[0].text.contains(QStringLiteral("configuration")));
}

TEST_F(XmlFileCacheTest, LocalConfWithoutResourceAnswersEmpty)
{
    auto answer = makeFakeAnswer();
    XmlFileCache::getLocalConf({{QStringLiteral("Name"), QStringLiteral("NoSuchThing")}}, answer);
    ASSERT_EQ(answer->answers.size(), 1);
    // A name without a resource counts as a success with empty text, so a caller has to look at
    // the text to notice.
    EXPECT_TRUE(answer->answers[0].success);
    EXPECT_TRUE(answer->answers[0].text.isEmpty());
}

} // namespace
