/*
 * Checks the key table in two ways: through loadKeyDefineTableFrom, which fills a map from a row's
 * value in upper case to its hidCode, and through defineRows, which reads the columns straight
 * from the same resource. Loading adds to the map it is given, replaces an entry whose key comes
 * up again, and on an unreadable file returns false with the map untouched. The row test relies on
 * expectedNames for the full order and on a sample of rows for the column contents.
 */
#include "core/keydefinetable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

const QString kDefine = QStringLiteral(":/drive/Define");

struct KeyRow {
    QString name, task, vkCode, scanCode, flag, hidCode, value;
};

// The rows as the pages see them, straight from the file.
QVector<KeyRow> defineRows(QString *rootName = nullptr)
{
    // Failure gives an empty list, whether the file is unreadable, the root is another element, a
    // row does not have exactly seven attributes, or an XML error follows good rows. The caller's
    // check for 115 rows catches these cases together.
    QFile f(kDefine);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader r(&f);
    QVector<KeyRow> rows;
    if (!r.readNextStartElement() || r.name() != QLatin1String("keyboard"))
        return {};
    if (rootName)
        *rootName = r.attributes().value("name").toString();
    while (r.readNextStartElement()) {
        const QXmlStreamAttributes a = r.attributes();
        if (a.size() != 7)
            return {};
        rows.append({a.value("name").toString(), a.value("task").toString(), a.value("vkCode").toString(),
                     a.value("scanCode").toString(), a.value("flag").toString(),
                     a.value("hidCode").toString(), a.value("value").toString()});
        r.skipCurrentElement();
    }
    return r.hasError() ? QVector<KeyRow>() : rows;
}

QStringList expectedNames()
{
    // Adds up to 115 names: 7 mouse rows, 26 letters, 10 digits, 17 numeric pad rows, Esc, 12
    // function keys and 42 others. The order is compared as well, so a row added to the resource
    // has to go in the same place here.
    QStringList n = {"左键", "右键", "中键", "前进", "后退", "上滚动", "下滚动"};
    for (char c = 'A'; c <= 'Z'; ++c)
        n << QString(QChar(c));
    for (char c = '0'; c <= '9'; ++c)
        n << QString(QChar(c));
    n << "Num Lock" << "Num /" << "Num *" << "Num -" << "Num +" << "Num Enter" << "Num .";
    for (int i = 0; i <= 9; ++i)
        n << QStringLiteral("Num %1").arg(i);
    n << "Esc";
    for (int i = 1; i <= 12; ++i)
        n << QStringLiteral("F%1").arg(i);
    n << "`" << "-" << "=" << "Backspace" << "[" << "]" << "\\" << ";" << "'" << "Enter" << "," << "."
      << "/" << "Tab" << "CapsLock" << "Left Ctrl" << "Left Shift" << "Left Alt" << "Left Windows"
      << "Right Shift" << "Right Ctrl" << "Right Alt" << "Right Windows" << "Application" << "Space"
      << "Print Screen" << "Scroll Lock" << "Pause" << "Insert" << "Home" << "Page Up" << "Delete"
      << "End" << "Page Down" << "Up" << "Down" << "Left" << "Right" << "Ctrl" << "Shift" << "Alt" << "Win";
    return n;
}

} // namespace

TEST(KeyDefineTable, BuiltInLookUps)
{
    KeyDefineTable t;
    ASSERT_TRUE(loadKeyDefineTableFrom(kDefine, t));
    EXPECT_EQ(t.size(), 114); // "Left Shift" and "Shift" share "SHIFT"

    // The left side is the text looked up, the right side the expected hidCode, with an empty
    // string for no entry. Keys are stored in upper case but the lookup text is not converted:
    // SHIFT finds E1 while Shift finds nothing. The key comes from the value column, so the - key
    // is found as MINUS and the upward wheel as 120.
    const std::pair<const char *, const char *> cases[] = {
        {"A", "04"}, {"a", ""}, {"SHIFT", "E1"}, {"Shift", ""}, {"120", "1"}, {"-120", "-1"},
        {"NUMLOCK", "53"}, {"Z", "1D"}, {"0", "27"}, {"ENTER", "58"}, {"NUMENTER", "58"},
        {"MINUS", "56"}, {"PAGEUP", "61"}, {"PAGEDOWN", "5B"}, {"LEFT CTRL", "E0"}, {"CTRL", "E0"},
        {"RWIN", "E7"}, {"F12", "45"}, {"左键", "1"}, {"后退", "10"}, {"", ""}, {"NOPE", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keyDefineValueIn(t, QString::fromUtf8(c.first)), QString::fromUtf8(c.second)) << c.first;
}

TEST(KeyDefineTable, MissingFileLeavesTheTable)
{
    QTemporaryDir dir;
    // The entry is there beforehand so that a load which cleared the map before opening the file
    // would show.
    KeyDefineTable t{{"X", "01"}};
    EXPECT_FALSE(loadKeyDefineTableFrom(dir.filePath("none.xml"), t));
    EXPECT_FALSE(loadKeyDefineTableFrom(QStringLiteral(":/drive/NoSuchTable"), t));
    EXPECT_FALSE(loadKeyDefineTableFrom(dir.path(), t)); // a folder cannot be read
    EXPECT_EQ(t, (KeyDefineTable{{"X", "01"}}));
}

TEST(KeyDefineTable, RowsAddToTheTableAndLaterRowsWin)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("keys.xml");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // esc and Esc both become ESC, so the second hidCode, 2A, replaces 29. The row without a value
    // is stored under the empty key, and KEEP survives because loading does not clear the map. The
    // byte order mark, the CRLF line ends and the comment must not disturb this.
    f.write("\xEF\xBB\xBF<keyboard name=\"k\">\r\n"
            "  <key value=\"esc\" hidCode=\"29\"/>\r\n"
            "  <!-- comment -->\r\n"
            "  <key value=\"Esc\" hidCode=\"2A\"/>\r\n"
            "  <key hidCode=\"07\"/>\r\n"
            "</keyboard>\r\n");
    // Closing writes out the buffered bytes; the loader opens the path on its own and could
    // otherwise read an incomplete file.
    f.close();

    KeyDefineTable t{{"KEEP", "99"}};
    ASSERT_TRUE(loadKeyDefineTableFrom(path, t));
    EXPECT_EQ(t, (KeyDefineTable{{"KEEP", "99"}, {"ESC", "2A"}, {"", "07"}}));
}

TEST(KeyDefineFile, RowsInOrderWithTheirColumns)
{
    QString rootName;
    const QVector<KeyRow> rows = defineRows(&rootName);
    EXPECT_EQ(rootName, QStringLiteral("码值表"));
    ASSERT_EQ(rows.size(), 115);
    QStringList names;
    for (const KeyRow &r : rows)
        names << r.name;
    EXPECT_EQ(names, expectedNames());

    QFile raw(kDefine);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_TRUE(raw.read(3) == "\xEF\xBB\xBF");

    // name, vkCode, scanCode, flag, hidCode, value
    const QStringList expected[] = {
        {"左键", "", "1", "10", "1", "左键"},
        {"中键", "", "4", "10", "4", "中键"},
        {"上滚动", "", "10", "10", "1", "120"},
        {"下滚动", "", "10", "10", "-1", "-120"},
        {"A", "65", "30", "0", "04", "A"},
        {"Q", "81", "16", "0", "14", "Q"},
        {"M", "77", "50", "0", "10", "M"},
        {"1", "49", "2", "0", "1E", "1"},
        {"0", "48", "11", "0", "27", "0"},
        {"Num Lock", "144", "69", "1", "53", "NUMLOCK"},
        {"Num /", "111", "53", "1", "54", "NUMSLASH"},
        {"Num Enter", "13", "28", "1", "58", "NUMENTER"},
        {"Num .", "110", "83", "0", "63", "NUMPERIOD"},
        {"Num 0", "96", "82", "0", "62", "NUM0"},
        {"Num 7", "103", "71", "0", "5F", "NUM7"},
        {"Esc", "27", "1", "0", "29", "ESC"},
        {"F1", "112", "59", "0", "3A", "F1"},
        {"F11", "122", "87", "0", "44", "F11"},
        {"`", "192", "41", "0", "35", "TILDE"},
        {"-", "189", "12", "0", "56", "MINUS"},
        {"\\", "220", "43", "0", "31", "BACKSLASH"},
        {"'", "222", "40", "0", "34", "QUOTE"},
        {"Enter", "13", "28", "0", "58", "ENTER"},
        {"Left Ctrl", "162", "29", "0", "E0", "Left Ctrl"},
        {"Left Shift", "160", "42", "0", "E1", "Shift"},
        {"Left Windows", "91", "91", "1", "E3", "Left Windows"},
        {"Right Shift", "161", "54", "1", "E5", "RSHIFT"},
        {"Right Ctrl", "163", "29", "1", "E4", "RCTRL"},
        {"Right Alt", "165", "56", "1", "E6", "RALT"},
        {"Right Windows", "91", "92", "1", "E7", "RWIN"},
        {"Application", "93", "93", "1", "65", "APPKEY"},
        {"Space", "32", "57", "0", "2C", "SPACEBAR"},
        {"Print Screen", "44", "55", "1", "46", "PRINTSCREEN"},
        {"Page Up", "33", "73", "1", "61", "PAGEUP"},
        {"Page Down", "34", "81", "1", "5B", "PAGEDOWN"},
        {"Delete", "46", "83", "1", "4C", "DELETE"},
        {"Up", "38", "72", "1", "52", "UP"},
        {"Right", "39", "77", "1", "4F", "RIGHT"},
        {"Ctrl", "", "", "1", "E0", "Ctrl"},
        {"Shift", "", "", "1", "E1", "Shift"},
        {"Alt", "", "", "1", "E2", "Alt"},
        {"Win", "", "", "1", "E3", "Win"},
    };
    for (const QStringList &e : expected) {
        // names was filled in row order, so the index found there is also the index into rows.
        // indexOf() compares whole strings, which keeps Shift apart from Left Shift.
        const int i = names.indexOf(e[0]);
        ASSERT_GE(i, 0) << e[0].toStdString();
        const KeyRow &r = rows[i];
        // The flag column can be what separates two rows: Enter and Num Enter share vkCode 13,
        // scanCode 28 and hidCode 58, and of the code columns only flag differs, 0 against 1.
        EXPECT_EQ((QStringList{r.name, r.vkCode, r.scanCode, r.flag, r.hidCode, r.value}), e) << e[0].toStdString();
    }

    for (const KeyRow &r : rows) {
        // The task column, left out of the sample above, repeats the name in every row but one.
        EXPECT_EQ(r.task, r.name == QStringLiteral("下滚动") ? QStringLiteral("鼠标滚轮") : r.name);
        // HID codes are upper-case hex pairs, except the mouse rows.
        if (r.flag != QLatin1String("10")) {
            EXPECT_TRUE(QRegExp("[0-9A-F]{2}").exactMatch(r.hidCode)) << r.name.toStdString();
        }
    }
}
