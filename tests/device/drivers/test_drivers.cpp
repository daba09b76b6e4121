// The built-in driver definitions and the two lookups over the parsed one.
#include "devicedatafixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <pugixml.hpp>

namespace {

// The handler is new for each test and already holds the four built-in definitions. A test has to
// select one of them before it looks anything up.
class DriversTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *v : {"M1.0", "M2.0", "K1.0", "K2.0"})
            h.loadDriverDefinition(QStringLiteral(":/drive/") + QLatin1String(v));
    }
    device_data_handler h;
};

// Gives empty bytes when the resource cannot be opened, so a caller has to notice that itself, as
// the format test does by asserting that the text is not empty.
QByteArray resource(const QString &version)
{
    QFile f(QStringLiteral(":/drive/") + version);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DriverFilesTest, RootsRowsAndFormat)
{
    struct Case
    {
        const char *version, *name;
        int rows;
        // Whether the file starts with the three-byte UTF-8 mark; of the four, K2.0 does.
        bool bom;
    };
    const Case cases[] = {{"K1.0", "键盘按键驱动1.0", 311, false},
                          {"K2.0", "键盘按键驱动2.0", 200, true},
                          {"M1.0", "鼠标按键驱动1.0", 276, false},
                          {"M2.0", "鼠标按键驱动2.0", 276, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        const QByteArray text = resource(QLatin1String(c.version));
        ASSERT_FALSE(text.isEmpty());
        EXPECT_EQ(text.startsWith("\xef\xbb\xbf"), c.bom);
        // Searched for with contains, not startsWith, because the byte order mark comes before the
        // declaration in K2.0.
        EXPECT_TRUE(text.contains("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        EXPECT_TRUE(text.contains("\r\n\t<Key "));
        // Each "\r\n" holds one '\n', so a line feed without its carriage return would make the
        // right-hand count the larger one.
        EXPECT_EQ(text.count("\r\n"), text.count('\n'));
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(text.constData(), size_t(text.size())));
        const pugi::xml_node root = doc.child("Driver");
        EXPECT_STREQ(root.attribute("Version").value(), c.version);
        EXPECT_EQ(QString::fromUtf8(root.attribute("Name").value()), QString::fromUtf8(c.name));
        int rows = 0;
        for (const pugi::xml_node &n : root.children()) {
            EXPECT_STREQ(n.name(), "Key");
            // A Key row carries its data in attributes alone; a nested element or text inside it
            // fails here. The parser's default options drop comments and blank text, so the loop
            // counts rows and not the line breaks between them.
            EXPECT_FALSE(n.first_child());
            ++rows;
        }
        EXPECT_EQ(rows, c.rows);
    }
}

// M2.0 differs from M1.0 only in the thirty button lengths (and its root).
TEST(DriverFilesTest, MouseDefinitionsDifferInTheButtonLengths)
{
    // Splitting at '\n' leaves the '\r' at the end of each line, so the comparison below covers
    // the line endings too.
    QList<QByteArray> m1 = resource(QStringLiteral("M1.0")).split('\n');
    QList<QByteArray> m2 = resource(QStringLiteral("M2.0")).split('\n');
    // The loop indexes both lists with one i, so a difference in size has to stop the test here.
    ASSERT_EQ(m1.size(), m2.size());
    int differing = 0;
    // Starts at 2 to pass over the XML declaration and the root's opening tag, whose Version and
    // Name differ between the two files.
    for (int i = 2; i < m1.size(); ++i) {
        if (m1[i] == m2[i])
            continue;
        ++differing;
        EXPECT_TRUE(m1[i].contains("Task=\"pButton") && m1[i].contains("Length=\"4\"")) << m1[i].constData();
        // Works on a copy, since replace changes the array in place. Equality after turning 4 into
        // 8 shows that the length is the sole difference in the line.
        EXPECT_EQ(QByteArray(m1[i]).replace("Length=\"4\"", "Length=\"8\""), m2[i]);
    }
    // Without this count two identical files would pass, as the loop would skip each line.
    EXPECT_EQ(differing, 30);
}

TEST_F(DriversTest, CodeLookups)
{
    struct Case
    {
        // The code is compared as text, exactly as the definition holds it, so "0xEBO" keeps its
        // final letter. An empty code means the lookup finds nothing.
        const char *version, *name, *code;
    };
    // A name can differ in code between definitions: 0x01,0x12,0x00,0x00 is ScrollUp in K1.0 but
    // ScrollDown in K2.0. The long LeftClick entry would close the quote of an XPath string and
    // add a second path if it were pasted into one; it has to come back empty like an unknown
    // name.
    const Case cases[] = {
        {"K1.0", "LeftClick", "0x01,0x01,0x00,0x00"}, {"K2.0", "LeftClick", "0x01,0x01,0x00,0x00"},
        {"M1.0", "LeftClick", "0x01,0x01,0x00,0x00"}, {"M2.0", "LeftClick", "0x01,0x01,0x00,0x00"},
        {"K1.0", "ScrollUp", "0x01,0x12,0x00,0x00"},  {"M1.0", "ScrollUp", "0x01,0x12,0x00,0x00"},
        {"M2.0", "ScrollUp", "0x01,0x12,0x00,0x00"},  {"K2.0", "ScrollUp", "0x01,0x11,0x00,0x00"},
        {"K2.0", "ScrollDown", "0x01,0x12,0x00,0x00"}, {"M1.0", "Mute", "0x03,0x00,0xE2,0x00"},
        {"K1.0", "左键", "0x81"},                      {"M1.0", "右键", "0x82"},
        {"M2.0", "左键", "0x81"},                      {"K2.0", "左键", ""},
        {"M1.0", "Macro6", "0xEBO"},                   {"M1.0", "Macro7", "0xE78"},
        {"M2.0", "Macro24", "0x1CCO"},                 {"K1.0", "Macro9", "0x1958"},
        {"K2.0", "Macro2", "184"},                     {"K2.0", "Macro3", "0x14A8"},
        {"K2.0", "Macro29", "0x28F8"},                 {"K2.0", "MacroData", "181"},
        {"K1.0", "mode5", "0xF3A"},                    {"M1.0", "mode5", "0x6E2"},
        {"K1.0", "Ctrl", "1"},                         {"K1.0", "Win", "8"},
        {"K1.0", "-", "56"},                           {"K1.0", "Enter", "58"},
        {"K1.0", "Page Up", "61"},                     {"K1.0", "Page Down", "4E"},
        {"M1.0", "Page Down", "5B"},                   {"K2.0", "Num Enter", "58"},
        {"K1.0", "left ctrl", ""},                     {"K1.0", "", ""},
        // Looked-up text never becomes part of a query.
        {"K1.0", "LeftClick\"] | /Driver/Key[@Task=\"RightClick", ""},
        {"K1.0", "\"", ""},                             {"K1.0", "'", "34"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.name);
        // Selected anew for each row, because neighbouring rows use different definitions; this
        // also covers going back to one selected before.
        ASSERT_TRUE(h.selectDriverDefinition(QLatin1String(c.version)));
        EXPECT_EQ(h.driverKeyCode(QString::fromUtf8(c.name)), QString::fromUtf8(c.code));
    }
}

// Plain modifier codes are bits that add up, so Ctrl and Shift together give 3. A modifier that
// stands as a key of its own needs its keyboard usage instead, E0 to E3, and the handler's flags
// decide which of the two a lookup returns.
TEST_F(DriversTest, ModifiersGiveKeyUsagesWhileAFlagIsSet)
{
    ASSERT_TRUE(h.selectDriverDefinition(QStringLiteral("K1.0")));
    EXPECT_EQ(h.driverKeyCode("Ctrl"), "1");
    h.encodeKeyFunction("HotKey", "Ctrl", "1"); // sets the single-hotkey flag, left set afterwards
    EXPECT_EQ(h.driverKeyCode("Ctrl"), "E0");
    EXPECT_EQ(h.driverKeyCode("Win"), "E3");
    EXPECT_EQ(h.driverKeyCode("Alt"), "E2");
    EXPECT_EQ(h.driverKeyCode("Shift"), "E1");
    // The returned record is ignored here; the call is made for the state it leaves in the
    // handler.
    h.encodeKeyFunction("Mouse", "x", "1"); // clears both flags
    EXPECT_EQ(h.driverKeyCode("Win"), "8");
}

TEST_F(DriversTest, LengthLookups)
{
    struct Case
    {
        // The text is a task name such as MacroData or a number such as 61.
        const char *version, *text, *length;
    };
    // For 61, M1.0 gives 4 and M2.0 gives 8, the button length in which the two mouse files
    // differ. The text has to match as a whole: 44 gives 4, but 44 followed by a quote and a
    // bracket gives nothing.
    const Case cases[] = {
        {"K1.0", "MacroData", "10"}, {"K2.0", "MacroData", "4000"}, {"M1.0", "MacroData", "30"},
        {"M2.0", "MacroData", "30"}, {"K1.0", "44", "4"},           {"K1.0", "174", "4"},
        {"K1.0", "148", ""},         {"M1.0", "61", "4"},           {"M2.0", "61", "8"},
        {"K2.0", "60", "120"},       {"K1.0", "Macro1", ""},        {"M1.0", "Macro1", ""},
        {"K1.0", "Lights", "11"},    {"K2.0", "Lights", "10"},      {"K2.0", "HotKey", "15"},
        {"K1.0", "44\"]", ""},       {"K1.0", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.text);
        ASSERT_TRUE(h.selectDriverDefinition(QLatin1String(c.version)));
        EXPECT_EQ(h.driverKeyLength(QString::fromUtf8(c.text)), QString::fromUtf8(c.length));
    }
}

TEST(DriverLoadTest, StoresParseableFilesUnderTheirVersion)
{
    QTemporaryDir dir;
    // The file is closed when f goes out of scope, so the text is on disk before the handler reads
    // it. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a lambda that returns a value.
    const auto write = [&dir](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    device_data_handler h;
    EXPECT_FALSE(h.selectDriverDefinition(QStringLiteral("K1.0")));
    // The text breaks off inside the Key tag. Although its root names K1.0, nothing may be stored
    // under that version.
    h.loadDriverDefinition(write("broken", "<Driver Version=\"K1.0\"><Key Task=\"A\""));
    h.loadDriverDefinition(dir.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(h.selectDriverDefinition(QStringLiteral("K1.0")));

    // A root without a Version attribute is still stored, and a null version string selects it.
    h.loadDriverDefinition(write("noversion", "<Driver><Key Task=\"A\" Code=\"04\" /></Driver>"));
    ASSERT_TRUE(h.selectDriverDefinition(QString()));
    EXPECT_EQ(h.driverKeyCode("A"), "04");

    // A later file with the same version replaces the text, also once parsed.
    h.loadDriverDefinition(write("v1", "<Driver Version=\"X\"><Key Task=\"A\" Code=\"1\" /></Driver>"));
    ASSERT_TRUE(h.selectDriverDefinition(QStringLiteral("X")));
    EXPECT_EQ(h.driverKeyCode("A"), "1");
    h.loadDriverDefinition(write("v2", "<Driver Version=\"X\"><Key Task=\"A\" Code=\"2\" /></Driver>"));
    // A parsed copy kept from the first selection would still answer 1 here.
    ASSERT_TRUE(h.selectDriverDefinition(QStringLiteral("X")));
    EXPECT_EQ(h.driverKeyCode("A"), "2");
}

} // namespace
