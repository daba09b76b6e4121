/*
 * Checks how the XML text of a key map becomes the table that the filter looks strokes up in.
 * parseKeyMap turns each usable row into an entry under its scan code and flag, macroSteps splits
 * the text of a macro into steps, and refreshVirtualDrive replaces a filter's whole map and
 * answers whether the text was usable. Key names are resolved through a lookup that the fixture
 * installs before each test and removes after it, because it is shared by the whole process.
 */
#include "../support/inputtestsupport.h"

#include "input/device_filter.h"

#include <QFile>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace {

class KeyMapTest : public ::testing::Test
{
protected:
    void SetUp() override { inputtest::useTestKeyDefines(); }
    void TearDown() override { setKeyDefineLookup(nullptr); }
};

TEST_F(KeyMapTest, TheTemplateHasItsRowsAndRefreshesToAnEmptyMap)
{
    QFile file(QStringLiteral(":/drive/Virtual"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\"?>\r\n<map>\r\n\t<key name=\""));
    // The count is case sensitive: 17 covers just the rows that spell the attribute vkCode, while
    // rows such as 右键 below spell it vkcode.
    EXPECT_EQ(bytes.count("<key "), 79);
    EXPECT_EQ(bytes.count("vkCode="), 17);
    EXPECT_EQ(bytes.count("hidCode="), 17);
    // As many row ends as rows: each row closes itself with "/>" and so holds no function element.
    // That is why the parse below succeeds and still gives an empty map.
    EXPECT_EQ(bytes.count("playtype=\"1\" playcount=\"1\" playdelay=\"0\" playauxiliary=\"1\"/>\r\n"), 79);
    EXPECT_TRUE(bytes.contains("<key name=\"Num Lock\" vkCode=\"144\" scancode=\"69\" flag=\"1\" hidCode=\"53\" "));
    EXPECT_TRUE(bytes.contains("<key name=\"右键\" vkcode=\"\" scancode=\"4\" flag=\"10\" hidcode=\"\" "));
    KeyMap map;
    EXPECT_TRUE(DEVICE_FILTER::parseKeyMap(QString::fromUtf8(bytes), map));
    EXPECT_TRUE(map.isEmpty());
}

// A page's map: each function type becomes its task.
TEST_F(KeyMapTest, APagesMapBecomesTasks)
{
    const QString xml = QStringLiteral(
        "<map>"
        "<key name='A' scancode='30' flag='0' type='Macro' playtype='1' playcount='2' playdelay='5' playauxiliary='1'>"
        "<f value='按下(ctrl)弹起(ctrl)'/></key>"
        "<key name='Right' scancode='77' flag='1' type='HotKey' playtype='0'><f value='Ctrl+A'/></key>"
        "<key name='Num 6' scancode='77' flag='0' type='Keybroad' playtype='1'><f value='Ctrl+Foo'/></key>"
        "<key name='右键' scancode='4' flag='10' type='Mouse' playtype='3'><f value='单击右键()'/></key>"
        "<key name='中键' scancode='16' flag='10' type='MouseFunction' playtype='1'><f value='单击中键()'/></key>"
        "<key name='B' scancode='48' flag='0' type='macrofun' playtype='1'><f value='自定义开关()'/></key>"
        "<key name='C' scancode='46' flag='0' type='macrofun' playtype='1'><f value='打断执行()'/></key>"
        "<key name='D' scancode='32' flag='0' type='shortcut' playtype='1'><f value='calculatrice'/></key>"
        "<key name='E' scancode='18' flag='0' type='text' playtype='1'><f value='hi'/></key>"
        "<key name='F' scancode='33' flag='0' type='Other' playtype='1'><f value='x'/></key>"
        "<key name='G' scancode='34' flag='0' type='Other' playtype='1'><f value=''/></key>"
        "<key name='H' scancode='35' flag='0' type='Macro' playtype='1'/>"
        "<key name='I' scancode='23' flag='0' type='text' playtype='1'><f value='first'/></key>"
        "<key name='I again' scancode='23' flag='0' type='text' playtype='2'><f value='second'/></key>"
        "<key name='too big' scancode='65566' flag='0' type='text' playtype='1'><f value='big'/></key>"
        "</map>");
    KeyMap map;
    ASSERT_TRUE(DEVICE_FILTER::parseKeyMap(xml, map));
    // value() gives a default entry for an absent key, so empty steps alone do not tell "no entry"
    // from "entry without steps". Scan codes 34 and 35 are therefore checked with contains().
    const auto steps = [&](quint16 scan, quint16 flag) { return map.value(FilterKey{scan, flag}).task; };
    // U+FFFF is the argument that a switch or stop command gets when its parentheses are empty.
    const QString ffff(QChar(0xFFFF));
    EXPECT_EQ(steps(30, 0), TaskSteps({{"KeybroadDown", "E0"}, {"KeybroadUp", "E0"}}));
    EXPECT_EQ(map.value(FilterKey{30, 0}).playCount, 2);
    EXPECT_EQ(map.value(FilterKey{30, 0}).playDelay, 5);
    EXPECT_EQ(steps(77, 1), TaskSteps({{"keybroad", "E0,04"}}));
    // An unknown key name leaves its piece empty but keeps the comma: Ctrl+Foo becomes "E0,",
    // where Ctrl+A became "E0,04".
    EXPECT_EQ(steps(77, 0), TaskSteps({{"keybroad", "E0,"}})); // right arrow and keypad 6 differ
    EXPECT_EQ(steps(4, 10), TaskSteps({{"mouse", "2"}}));
    EXPECT_EQ(map.value(FilterKey{4, 10}).playType, 3);
    EXPECT_EQ(steps(16, 10), TaskSteps({{"mouse", "4"}}));
    EXPECT_EQ(steps(48, 0), TaskSteps({{"SwitchCustom", ffff}}));
    EXPECT_EQ(steps(46, 0), TaskSteps({{"StopCustom", ffff}}));
    EXPECT_EQ(steps(32, 0), TaskSteps({{"shortcut", "calculatrice"}}));
    EXPECT_EQ(steps(18, 0), TaskSteps({{"text", "hi"}}));
    EXPECT_EQ(steps(33, 0), TaskSteps({{"Other", "x"}}));
    // An empty function value still makes an entry, one with nothing to play.
    EXPECT_TRUE(map.contains(FilterKey{34, 0}));
    EXPECT_TRUE(steps(34, 0).isEmpty());
    EXPECT_FALSE(map.contains(FilterKey{35, 0})); // no function element: no entry
    // Two rows share scan code 23 and flag 0: the later one replaces the earlier, and their steps
    // are not joined.
    EXPECT_EQ(steps(23, 0), TaskSteps({{"text", "second"}}));
    EXPECT_EQ(steps(0, 0), TaskSteps({{"text", "big"}})); // not A's code (65566 - 65536 = 30)
    // Fifteen rows, less H, which has no function element, and less one for the two rows of scan
    // code 23.
    EXPECT_EQ(map.size(), 13);
}

TEST_F(KeyMapTest, MacroText)
{
    struct Case
    {
        const char *text;
        TaskSteps steps;
    };
    // Spaces around a name and its letter case do not matter, so "a" and " A " are both 04. Wheel
    // words give no steps, and neither does an unknown key, an argument without a word, a word
    // without its opening bracket or an unknown word. Such pieces are skipped without an error.
    const Case cases[] = {
        {"按下(中键)延迟(20)弹起(中键)", {{"MouseDown", "4"}, {"DelayTime", "20"}, {"MouseUp", "4"}}},
        {"按下(a) 弹起( A )", {{"KeybroadDown", "04"}, {"KeybroadUp", "04"}}},
        {"按下(Shift)", {{"KeybroadDown", "E1"}}},
        {"滚轮(下滚)滚轮(上滚)", {}},
        {"按下(Foo)(A)按下A)点击(A)", {}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DEVICE_FILTER::macroSteps(QString::fromUtf8(c.text)), c.steps) << c.text;
}

TEST_F(KeyMapTest, RefreshAnswersAndReplacesTheMap)
{
    // Refreshing the map needs neither of the two constructor arguments.
    DEVICE_FILTER filter(nullptr, nullptr);
    EXPECT_TRUE(filter.refreshVirtualDrive(
        QStringLiteral("<map><key scancode='30' flag='0' type='text'><f value='x'/></key></map>")));
    EXPECT_EQ(filter.keyMap().size(), 1);
    // A refused text must also empty the map: the first one meets the entry loaded above. The last
    // two hold a good row, but one lacks its end tag and the other has a second root, so the row
    // must not be kept.
    for (const char *bad : {"", "not xml", "<other><key/></other>", "<map/>", "<map>text</map>",
                            "<map><key scancode='30' flag='0' type='text'><f value='x'/></key>",
                            "<map><key scancode='30' flag='0' type='text'><f value='x'/></key></map><map>"}) {
        EXPECT_FALSE(filter.refreshVirtualDrive(QString::fromUtf8(bad))) << bad;
        EXPECT_TRUE(filter.keyMap().isEmpty());
    }
}

// A map's names and keys are page text: the debug trace carries them cut.
int g_longestTrace = 0;
// Qt takes a plain function as message handler, which cannot capture, so the longest length goes
// through a global.
void traceLength(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_longestTrace = qMax(g_longestTrace, text.size());
}

TEST_F(KeyMapTest, PageTextsAreTracedCut)
{
    const QString big(5 * 1024 * 1024, QLatin1Char('p'));
    // Each %1 is replaced, so the long text stands in the name, the playauxiliary attribute and
    // the function value: three times 5,242,880 characters. The limit of 1000 below holds for each
    // single message.
    const QString xml = QStringLiteral("<map><key name='%1' scancode='30' flag='0' type='Keybroad' playauxiliary='%1'>"
                                       "<f value='A+%1'/></key></map>")
                            .arg(big);
    g_longestTrace = 0;
    // The previous handler is put back before the result is judged, so later messages go their
    // usual way again.
    const QtMessageHandler previous = qInstallMessageHandler(traceLength);
    KeyMap map;
    EXPECT_TRUE(DEVICE_FILTER::parseKeyMap(xml, map));
    qInstallMessageHandler(previous);
    EXPECT_LT(g_longestTrace, 1000);
}

} // namespace
