// The pages' XML files against a temporary application folder.
#include "core/appglobals.h"
#include "fakeanswer.h"
#include "mainwindow/xmlfilecache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char *profileXml =
    "<?xml version=\"1.0\"?>\n"
    "<Configuration>\n"
    "\t<Conf>\n"
    "\t\t<Key Index=\"2\">dev-1</Key>\n"
    "\t\t<Key Index=\"3\">x</Key>\n"
    "\t</Conf>\n"
    "</Configuration>\n";

class XmlFileCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(outside.isValid());
        app = dir.path() + QStringLiteral("/app");
        ASSERT_TRUE(QDir().mkpath(app));
        setAppDirPrefix(app + QLatin1Char('/'));
    }
    void TearDown() override { setAppDirPrefix(QString()); }

    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    RecordedAnswer run(void (XmlFileCache::*cmd)(const QVariantMap &, const PageAnswerPtr &),
                       const QVariantMap &args, int *count = nullptr)
    {
        auto answer = makeFakeAnswer();
        (cache.*cmd)(args, answer);
        if (count)
            *count = answer->answers.size();
        EXPECT_LE(answer->answers.size(), 1);
        return answer->answers.value(0, RecordedAnswer{});
    }
    RecordedAnswer read(const QString &file, const QString &xpath, int *count = nullptr)
    {
        return run(&XmlFileCache::readFileToStr,
                   {{QStringLiteral("FuncName"), QStringLiteral("ReadFileToStr")},
                    {QStringLiteral("FilePath"), file},
                    {QStringLiteral("Xpath"), xpath}},
                   count);
    }
    RecordedAnswer modify(const QString &file, const QString &content)
    {
        return run(&XmlFileCache::modifyFileFromStr,
                   {{QStringLiteral("FilePath"), file}, {QStringLiteral("ContentStr"), content}});
    }
    int savexml(RecordedAnswer *out = nullptr)
    {
        auto answer = makeFakeAnswer();
        cache.savexml(answer);
        if (out && !answer->answers.isEmpty())
            *out = answer->answers.first();
        return answer->answers.size();
    }

    QTemporaryDir dir;
    QTemporaryDir outside;
    QString app;
    XmlFileCache cache;
};

TEST_F(XmlFileCacheTest, ReadsNodesSelectedByXpath)
{
    writeFile(app + QStringLiteral("/profile.xml"), profileXml);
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
    const QByteArray expected = "<?xml version=\"1.0\"?>\n<a>\n\t<b k=\"1\">t</b>\n</a>\n";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_TRUE(cache.pendingPaths().isEmpty());
    EXPECT_EQ(cache.fileCache().value(path), QString::fromUtf8(expected));

    // Reads come from the cache, not from the disk.
    writeFile(path, "<changed/>");
    a = read(QStringLiteral("cfg/new.xml"), QStringLiteral("/a/b"));
    EXPECT_EQ(a.text, QStringLiteral("<b k=\"1\">t</b>\n"));

    // A second change replaces the text and is written back at once.
    EXPECT_TRUE(modify(QStringLiteral("cfg/new.xml"), QStringLiteral("<a><c/></a>")).success);
    const QByteArray second = "<?xml version=\"1.0\"?>\n<a>\n\t<c />\n</a>\n";
    EXPECT_EQ(readFile(path), second);
    EXPECT_EQ(cache.fileCache().value(path), QString::fromUtf8(second));
}

TEST_F(XmlFileCacheTest, InvalidContentLeavesFileAndCacheUnchanged)
{
    writeFile(app + QStringLiteral("/keep.xml"), profileXml);
    read(QStringLiteral("keep.xml"), QStringLiteral("/"));
    const auto before = cache.fileCache();
    for (const char *content : {"", "not xml at all", "<a><b></a>", "<a>"}) {
        const RecordedAnswer a = modify(QStringLiteral("keep.xml"), QString::fromUtf8(content));
        EXPECT_FALSE(a.success) << content;
        EXPECT_EQ(a.code, 0);
    }
    EXPECT_EQ(cache.fileCache(), before);
    EXPECT_TRUE(cache.pendingPaths().isEmpty());
    EXPECT_EQ(readFile(app + QStringLiteral("/keep.xml")), QByteArray(profileXml));
    EXPECT_FALSE(modify(QStringLiteral("fresh.xml"), QStringLiteral("<a>")).success);
    EXPECT_FALSE(QFile::exists(app + QStringLiteral("/fresh.xml")));
}

TEST_F(XmlFileCacheTest, PathsOutsideTheApplicationFolderAreRefused)
{
    const QString secret = outside.path() + QStringLiteral("/secret.xml");
    writeFile(secret, profileXml);
    ASSERT_TRUE(QFile::link(outside.path(), app + QStringLiteral("/out")));
    ASSERT_TRUE(QFile::link(secret, app + QStringLiteral("/linked.xml")));
    const QString rel = QStringLiteral("../../") + QDir(QStringLiteral("/")).relativeFilePath(secret);
    const QStringList names = {
        QStringLiteral("../secret.xml"), rel, QStringLiteral("a/../../x.xml"),
        QStringLiteral("out/secret.xml"), QStringLiteral("linked.xml"), QStringLiteral("out/new.xml"),
    };
    // The folder itself is no file: reading it fails as a missing file does.
    const QStringList folderNames = {QStringLiteral(""), QStringLiteral("."), QStringLiteral("sub/..")};
    for (const QString &name : names + folderNames) {
        const RecordedAnswer r = read(name, QStringLiteral("/Configuration"));
        EXPECT_FALSE(r.success) << name.toStdString();
        EXPECT_EQ(r.text == QStringLiteral("queryProfile load xml file failed!"), folderNames.contains(name))
            << name.toStdString();
        const RecordedAnswer m = modify(name, QStringLiteral("<evil/>"));
        EXPECT_FALSE(m.success) << name.toStdString();
    }
    EXPECT_TRUE(cache.isEmpty());
    EXPECT_EQ(readFile(secret), QByteArray(profileXml));
    EXPECT_FALSE(QFile::exists(outside.path() + QStringLiteral("/new.xml")));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/x.xml")));

    // An absolute-looking name is taken below the folder, as the pages join it.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/abs")));
    EXPECT_TRUE(modify(QStringLiteral("/abs/ok.xml"), QStringLiteral("<ok/>")).success);
    EXPECT_TRUE(QFile::exists(app + QStringLiteral("/abs/ok.xml")));
}

TEST_F(XmlFileCacheTest, AFileThatCannotBeWrittenFailsAndStopsNothingElse)
{
    writeFile(app + QStringLiteral("/locked.xml"), "<old/>");
    read(QStringLiteral("locked.xml"), QStringLiteral("/"));
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/ro")));
    QFile::setPermissions(app + QStringLiteral("/ro"), QFile::ReadOwner | QFile::ExeOwner);
    // A folder that is missing, one that cannot be written, a file that is a folder.
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/folder.xml")));
    const bool root = QFileInfo(app + QStringLiteral("/ro")).isWritable();
    QStringList unwritable = {QStringLiteral("gone/a.xml"), QStringLiteral("folder.xml")};
    if (!root)
        unwritable << QStringLiteral("ro/a.xml");
    for (const QString &name : unwritable) {
        const RecordedAnswer a = modify(name, QStringLiteral("<a/>"));
        EXPECT_FALSE(a.success) << name.toStdString();
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(a.text, QStringLiteral("ModifyFileFromStr failed: the file could not be written")) << name.toStdString();
        // The device writes still find the text; nothing is left pending.
        EXPECT_EQ(cache.fileCache().value(app + QLatin1Char('/') + name),
                  QStringLiteral("<?xml version=\"1.0\"?>\n<a />\n"));
    }
    EXPECT_TRUE(cache.pendingPaths().isEmpty());

    // Other files and later write-backs go on working.
    EXPECT_TRUE(modify(QStringLiteral("b.xml"), QStringLiteral("<b/>")).success);
    EXPECT_TRUE(modify(QStringLiteral("b.xml"), QStringLiteral("<b2/>")).success);
    EXPECT_EQ(readFile(app + QStringLiteral("/b.xml")), QByteArray("<?xml version=\"1.0\"?>\n<b2 />\n"));
    RecordedAnswer a;
    EXPECT_EQ(savexml(&a), 1);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.text, QStringLiteral("save xml success"));
    EXPECT_TRUE(cache.flushFileCache());
    QFile::setPermissions(app + QStringLiteral("/ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A string of nested elements: depth levels of <a>, closed again.
QString nested(int depth, const QString &inside = QString())
{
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
    const struct { QString content; QString text; } cases[] = {
        {nested(XmlFileCache::maxXmlDepth + 1), QStringLiteral("xml is nested too deeply")},
        {nested(10000), QStringLiteral("xml is nested too deeply")},
        {nested(200000), QStringLiteral("xml is nested too deeply")},
        {wide, QStringLiteral("xml text is too large")},
    };
    for (const auto &c : cases) {
        const RecordedAnswer a = modify(QStringLiteral("keep.xml"), c.content);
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
    const RecordedAnswer ok = read(QStringLiteral("ok.xml"), QStringLiteral("/a/a"));
    EXPECT_TRUE(ok.success);
    EXPECT_TRUE(ok.text.startsWith(QStringLiteral("<a>\n\t<a>\n")));
}

TEST_F(XmlFileCacheTest, OverlongPathsAreRefusedAtOnce)
{
    const QString longPath = QStringLiteral("a/").repeated(100000) + QStringLiteral("x.xml");
    const QString longName = QStringLiteral("n").repeated(XmlFileCache::maxNameLength + 1) + QStringLiteral(".xml");
    const RecordedAnswer r = read(longPath, QStringLiteral("/"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.text, QStringLiteral("file path is too long"));
    const RecordedAnswer m = modify(longPath, QStringLiteral("<a/>"));
    EXPECT_FALSE(m.success);
    EXPECT_EQ(m.text, QStringLiteral("file path is too long"));
    EXPECT_FALSE(modify(longName, QStringLiteral("<a/>")).success);
    EXPECT_TRUE(XmlFileCache::resolveAppPath(longName).isEmpty());
    EXPECT_TRUE(XmlFileCache::resolveAppPath(QStringLiteral("b/").repeated(XmlFileCache::maxPathLength / 2)).isEmpty());
    EXPECT_EQ(XmlFileCache::resolveAppPath(QStringLiteral("b/").repeated(100) + QStringLiteral("c.xml")),
              app + QLatin1Char('/') + QStringLiteral("b/").repeated(100) + QStringLiteral("c.xml"));
    EXPECT_TRUE(cache.isEmpty());
}

TEST_F(XmlFileCacheTest, SavexmlNeedsACachedFile)
{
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
    EXPECT_TRUE(modify(QStringLiteral("conf.xml"), QStringLiteral("<root name=\"mine\"/>")).success);
    for (const char *name : {"conf.xml", "sub/conf.xml.bak", "../conf.xml"}) {
        const RecordedAnswer a = read(QString::fromUtf8(name), QStringLiteral("/root/client[@Name='Oxa']/@LoadPath"));
        EXPECT_TRUE(a.success) << name;
        const RecordedAnswer b = read(QString::fromUtf8(name), QStringLiteral("/root"));
        EXPECT_TRUE(b.text.contains(QStringLiteral("http://ui.oxa.example.com/local/OXA/login.html"))) << name;
    }
}

TEST_F(XmlFileCacheTest, LocalConfAnswersTheResourceText)
{
    auto answer = makeFakeAnswer();
    XmlFileCache::getLocalConf({{QStringLiteral("Name"), QStringLiteral("Mouse")}}, answer);
    ASSERT_EQ(answer->answers.size(), 1);
    EXPECT_TRUE(answer->answers[0].text.contains(QStringLiteral("configuration")));
}

TEST_F(XmlFileCacheTest, LocalConfWithoutResourceAnswersEmpty)
{
    auto answer = makeFakeAnswer();
    XmlFileCache::getLocalConf({{QStringLiteral("Name"), QStringLiteral("NoSuchThing")}}, answer);
    ASSERT_EQ(answer->answers.size(), 1);
    EXPECT_TRUE(answer->answers[0].success);
    EXPECT_TRUE(answer->answers[0].text.isEmpty());
}

} // namespace
