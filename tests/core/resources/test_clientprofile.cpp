/*
 * Feeds XML text to loadClientProfileFrom and checks the key/value map it fills from one client
 * row, the one whose Name equals the name on the root. The text is the built-in resource, that
 * resource with its root name rewritten, or a short literal. The return value tells whether the
 * text parsed: a document without a matching row still gives true and an empty map, while broken
 * text gives false and leaves the map as it was. The last test bypasses the loader and reads the
 * resource's rows directly.
 */
#include "core/clientprofile.h"

#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

QByteArray builtinProfiles()
{
    QFile f(QStringLiteral(":/file/confxml"));
    // An unreadable resource turns into an empty array. The loader refuses empty text, so tests
    // that load it stop at their ASSERT_TRUE.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray withRootName(const QByteArray &name)
{
    QByteArray xml = builtinProfiles();
    // The search text has to match the resource byte for byte. If the resource's root tag changes,
    // replace() finds nothing, the text keeps selecting its own default row, and the tests that
    // ask for another name fail.
    xml.replace("<root name=\"Oxa\">", "<root name=\"" + name + "\">");
    return xml;
}

// Kept in the order the attributes have in the resource, because the last test compares the list
// as it stands. A comparison with the map's keys needs a sorted copy.
const QStringList kAttributes = {
    "Name", "Debug", "UA", "ClientSize", "Version", "AutoStart", "CloseFunc",
    "AutoUpdate", "AutoUpload", "Language", "LoadPath", "upgrade", "Skin"};

} // namespace

TEST(ClientProfile, BuiltInFileSelectsTheOxaRow)
{
    ClientProfile p;
    ASSERT_TRUE(loadClientProfileFrom(builtinProfiles(), p));
    EXPECT_EQ(p.value("Name"), "Oxa");
    EXPECT_EQ(p.value("ClientSize"), "500,400");
    EXPECT_EQ(p.value("Version"), "OV1.0.1");
    EXPECT_EQ(p.value("CloseFunc"), "minisize");
    EXPECT_EQ(p.value("Debug"), "false");
    EXPECT_EQ(p.value("Language"), "en");
    EXPECT_TRUE(p.value("LoadPath").endsWith("/local/OXA/login.html"));
    // value() gives an empty string for a missing key too, so contains() is what shows that the
    // empty Skin attribute was stored.
    EXPECT_TRUE(p.contains("Skin"));
    EXPECT_EQ(p.value("Skin"), "");
    QStringList keys = kAttributes;
    keys.sort();
    EXPECT_EQ(p.keys(), keys);
}

TEST(ClientProfile, RootNameChoosesTheRow)
{
    ClientProfile p;
    ASSERT_TRUE(loadClientProfileFrom(withRootName("Z47"), p));
    EXPECT_EQ(p.value("Name"), "Z47");
    EXPECT_EQ(p.value("ClientSize"), "1200,768");
    EXPECT_EQ(p.value("Version"), "ZV1.0.1");
    EXPECT_TRUE(p.value("LoadPath").endsWith("/local/device/Z47/setting.html"));

    // Names compare exactly.
    ASSERT_TRUE(loadClientProfileFrom(withRootName("z47"), p));
    EXPECT_TRUE(p.isEmpty());
}

TEST(ClientProfile, UnknownNameEmptiesTheProfile)
{
    ClientProfile p{{"Name", "old"}, {"Extra", "x"}};
    EXPECT_TRUE(loadClientProfileFrom(withRootName("Nobody"), p));
    EXPECT_TRUE(p.isEmpty());
}

TEST(ClientProfile, TextThatDoesNotParseKeepsTheProfile)
{
    const ClientProfile before{{"Name", "Oxa"}, {"Version", "OV1.0.1"}};
    // The first text opens a matching row but never closes its elements, the second is empty and
    // the third is not XML. The first one catches a loader that fills the map while reading, since
    // the map would already have changed when the error appears.
    for (const QByteArray &bad : {QByteArray("<root name=\"Oxa\"><client Name=\"Oxa\">"),
                                  QByteArray(""), QByteArray("not xml at all <")}) {
        ClientProfile p = before;
        EXPECT_FALSE(loadClientProfileFrom(bad, p)) << bad.constData();
        EXPECT_EQ(p, before) << bad.constData();
    }
}

TEST(ClientProfile, LoadingAgainReplacesTheWholeMap)
{
    ClientProfile p;
    ASSERT_TRUE(loadClientProfileFrom(
        "<root name=\"Oxa\"><client Name=\"Oxa\" Only=\"first\"/></root>", p));
    EXPECT_EQ(p.value("Only"), "first");

    ASSERT_TRUE(loadClientProfileFrom(builtinProfiles(), p));
    ClientProfile again;
    ASSERT_TRUE(loadClientProfileFrom(builtinProfiles(), again));
    ASSERT_TRUE(loadClientProfileFrom(builtinProfiles(), again));
    EXPECT_EQ(p, again);
    EXPECT_FALSE(p.contains("Only"));
}

TEST(ClientProfile, RowSearchStartsAtTheFirstClient)
{
    struct Case {
        const char *xml;
        QString expectName; // empty: no row selected
        QString expectX;
    };
    const Case cases[] = {
        // Siblings after the first "client" count whatever their names.
        {"<root name=\"B\"><client Name=\"A\"/><other Name=\"B\" x=\"1\"/></root>", "B", "1"},
        // Elements before the first "client" are never looked at.
        {"<root name=\"B\"><other Name=\"B\" x=\"1\"/><client Name=\"A\"/></root>", "", ""},
        // The first matching row wins.
        {"<root name=\"A\"><client Name=\"A\" x=\"1\"/><client Name=\"A\" x=\"2\"/></root>", "A", "1"},
        // No "name" on the root matches only a row whose "Name" is empty.
        {"<root><client x=\"1\"/><client Name=\"\" x=\"2\"/></root>", "", "2"},
        {"<root name=\"A\"/>", "", ""},
        {"<other name=\"A\"><client Name=\"A\"/></other>", "", ""},
    };
    for (const Case &c : cases) {
        ClientProfile p{{"stale", "1"}};
        ASSERT_TRUE(loadClientProfileFrom(c.xml, p)) << c.xml;
        EXPECT_FALSE(p.contains("stale")) << c.xml;
        // value() returns an empty string both for an empty map and for a row whose Name is empty,
        // and x tells the two apart. The root without a name expects an empty Name but x equal to
        // 2, which also shows that the first row, having no Name at all, was passed over.
        EXPECT_EQ(p.value("Name"), c.expectName) << c.xml;
        EXPECT_EQ(p.value("x"), c.expectX) << c.xml;
    }
}

TEST(ClientProfile, BuiltInRowsAreCompleteAndInOrder)
{
    struct Row {
        QString name, ua, size, version, language, page;
    };
    const Row expected[] = {
        {"PelLoMy-Cn", "TarvekCloudEngine-PelLoMy-Cn", "500,400", "TV1.0", "zh", "/local/pellomy/login.html"},
        {"BrendleMoor-Cn", "TarvekCloudEngine-ZRW-Cn", "500,400", "BV4.0.1", "zh", "/local/ZRW/login.html"},
        {"BrendleMoor-En", "TarvekCloudEngine-ZRW-En", "500,400", "BV4.0.1", "en", "/local/ZRW-EN/login.html"},
        {"Z47", "TarvekCloudEngine-Z47-Cn", "1200,768", "ZV1.0.1", "en", "/local/device/Z47/setting.html"},
        {"Oxa", "TarvekCloudEngine-Oxa-En", "500,400", "OV1.0.1", "en", "/local/OXA/login.html"},
        {"Korvane", "TarvekCloudEngine-Korvane-En", "500,400", "KV1.0.1", "en", "/local/Korvane/login.html"},
    };

    const QByteArray xml = builtinProfiles();
    ASSERT_TRUE(xml.startsWith("\xEF\xBB\xBF"));
    QXmlStreamReader r(xml);
    ASSERT_TRUE(r.readNextStartElement());
    EXPECT_EQ(r.name(), QStringLiteral("root"));
    EXPECT_EQ(r.attributes().value("name"), QStringLiteral("Oxa"));

    QString upgrade;
    int i = 0;
    while (r.readNextStartElement()) {
        ASSERT_LT(i, 6);
        EXPECT_EQ(r.name(), QStringLiteral("client"));
        const Row &e = expected[i];
        QStringList names;
        for (const QXmlStreamAttribute &a : r.attributes())
            names << a.name().toString();
        EXPECT_EQ(names, kAttributes) << i;
        const QXmlStreamAttributes a = r.attributes();
        EXPECT_EQ(a.value("Name"), e.name);
        EXPECT_EQ(a.value("UA"), e.ua);
        EXPECT_EQ(a.value("ClientSize"), e.size);
        EXPECT_EQ(a.value("Version"), e.version);
        EXPECT_EQ(a.value("Language"), e.language);
        EXPECT_EQ(a.value("Debug"), QStringLiteral("false"));
        EXPECT_EQ(a.value("AutoStart"), QStringLiteral("true"));
        EXPECT_EQ(a.value("CloseFunc"), QStringLiteral("minisize"));
        EXPECT_EQ(a.value("AutoUpdate"), QStringLiteral("true"));
        EXPECT_EQ(a.value("AutoUpload"), QStringLiteral("false"));
        EXPECT_EQ(a.value("Skin"), QString());

        // The main window cuts the page path off by this length.
        const QString load = a.value("LoadPath").toString();
        ASSERT_TRUE(load.endsWith(e.page)) << load.toStdString();
        // For the Oxa row, /local/OXA/login.html is cut off the end, and what remains must be 25
        // characters long, since /local/ adds 7 to make 32. load.mid(32) then starts at
        // OXA/login.html, which is also what e.page.mid(7) gives.
        const QString origin = load.left(load.size() - e.page.size());
        EXPECT_EQ((origin + "/local/").size(), 32) << load.toStdString();
        EXPECT_TRUE(origin.startsWith("http://")) << load.toStdString();
        EXPECT_EQ(load.mid(32), e.page.mid(7));

        const QString up = a.value("upgrade").toString();
        EXPECT_TRUE(up.startsWith("http://") && up.endsWith("/api/system/upgrade")) << up.toStdString();
        if (i == 0)
            upgrade = up;
        EXPECT_EQ(up, upgrade);
        // Moves to the row's end tag. Otherwise the next readNextStartElement() would meet that
        // end tag, return false and end the loop after one row.
        r.skipCurrentElement();
        ++i;
    }
    // readNextStartElement() returns false on an error as well as at the end of the root, so the
    // loop ending proves nothing by itself.
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    EXPECT_EQ(i, 6);
}
