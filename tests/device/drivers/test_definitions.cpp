// Every row of the four built-in driver definitions against the rules and
// tables they are made from, attribute by attribute: row counts alone prove
// nothing about what the encoders look up.
#include "../../support/keynames.h"

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using Text = std::optional<QString>; // absent attribute: nullopt

// One Key element reduced to its six attributes. XML attribute names are case-sensitive, so Name
// and name are separate fields. An absent attribute and an empty one stay different values, which
// lets the comparison notice when a row gains or loses an attribute.
struct Row
{
    Text name, task, index, length, code, lowerName;
    bool operator==(const Row &o) const
    {
        return name == o.name && task == o.task && index == o.index && length == o.length && code == o.code
            && lowerName == o.lowerName;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// An absent attribute prints as a bare dash and an empty one as two quotes, which keeps them apart
// in a failure message.
void PrintTo(const Row &r, std::ostream *os)
{
    const auto t = [](const Text &v) { return v ? '"' + v->toStdString() + '"' : std::string("-"); };
    *os << "{Name " << t(r.name) << " Task " << t(r.task) << " Index " << t(r.index) << " Length " << t(r.length)
        << " Code " << t(r.code) << " name " << t(r.lowerName) << "}";
}

Text num(int v) { return QString::number(v); }
// Only the digits are uppercased, the x of the prefix stays small, and nothing is padded: 5288
// gives 0x14A8. The files are compared as text, so this spelling matters.
Text hex(int v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper(); }

// Leaves the lowercase name attribute absent; buttonNameRows sets it afterwards for the few rows
// that have it.
Row row(Text name, Text task, Text index, Text length, Text code = std::nullopt)
{
    return Row{name, task, index, length, code, std::nullopt};
}

// placeholders(3) gives {0},{1},{2}. The braces are literal text for the encoders; only %1 is
// replaced here.
QString placeholders(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("{%1}").arg(i);
    return out.join(QLatin1Char(','));
}

// Each value brings its own leading comma, so the result can only follow an existing first value:
// zeros(2) gives ,0x00,0x00.
QString zeros(int n) { return QStringLiteral(",0x00").repeated(n); }

// ---- the rules and tables of the definitions ----------------------------------

QList<Row> deviceRows()
{
    // Row order is part of the expectation, here and in the builders below, because the test
    // compares by position.
    return {row(QStringLiteral("设备信息"), QStringLiteral("deviceId"), num(1), num(73)),
            row(QStringLiteral("设备USB数据"), QStringLiteral("pid"), num(2), num(4)),
            row(QStringLiteral("设备运行模式"), QStringLiteral("mode"), num(3), num(1)),
            row(QStringLiteral("配置模式索引"), QStringLiteral("modeIndex"), num(4), num(1)),
            row(QStringLiteral("配置效验码"), QStringLiteral("checkCode"), num(5), num(2)),
            row(QStringLiteral("全局运行模式"), QStringLiteral("gFlag"), num(6), num(1))};
}

// Six modes of 300 bytes each at their memory addresses.
QList<Row> modeRows(const QStringList &addresses)
{
    QList<Row> rows;
    // The visible name counts from 1 while task and index count from 0, so the first address
    // belongs to mode0 with index 0.
    for (int i = 0; i < addresses.size(); ++i)
        rows << row(QStringLiteral("模式%1").arg(i + 1), QStringLiteral("mode%1").arg(i), num(i), num(300),
                    addresses.at(i));
    return rows;
}

// The position in this list is the button number, so moving or inserting a name shifts the task
// and index of those after it. The spellings are those of the button rows and differ from the key
// names in keyCodes: ESC here is Esc there, and NumEnter is Num Enter.
QStringList keyboardButtonNames()
{
    QStringList names = keynames::lettersAndDigits();
    names << "NumLock" << "Num /" << "Num *" << "Num -" << "Num +" << "NumEnter" << "Num .";
    names << keynames::numbered(QStringLiteral("Num %1"), 0, 9);
    names << "ESC";
    names << keynames::numbered(QStringLiteral("F%1"), 1, 12);
    names << "~" << "-" << "+" << "BackSpace" << "[" << "]" << "\\" << ";" << "'" << "Enter" << "," << "." << "/"
          << "Tab" << "CapsLock" << "LeftShift" << "RightShift" << "LeftCtrl" << "RightCtrl" << "LeftAlt"
          << "LeftWindow" << "Application" << "Space" << "PrintScreen" << "ScrollLock" << "Pause" << "Insert"
          << "Home" << "PageUp" << "Delete" << "End" << "PageDown" << "Up" << "Down" << "Left" << "Right" << "En"
          << "Led";
    return names;
}

QList<Row> keyboardRows(const QString &version)
{
    const QString lights = QStringLiteral("灯光"), keyLights = QStringLiteral("按键灯光"),
                  buttonData = QStringLiteral("按键数据");
    QList<Row> rows;
    // K2.0 has no row per button and a single mode of 2250 bytes, so it leaves before the button
    // and mode rows of the other keyboard definition.
    if (version == QLatin1String("K2.0")) {
        // The appended {8} repeats the last argument: nine arguments fill ten values, matching the
        // length of 10. The other keyboard definition takes eleven separate arguments for its
        // eleven bytes.
        rows << row(lights, QStringLiteral("Lights"), num(21), num(10), placeholders(9) + QStringLiteral(",{8}"))
             << row(keyLights, QStringLiteral("KeyLights"), num(43), num(18), QStringLiteral("{0},{1}") + zeros(8))
             << row(buttonData, QStringLiteral("pButtonData"), num(60), num(120))
             << row(QStringLiteral("模式1"), QStringLiteral("mode0"), num(0), num(2250), QStringLiteral("0x37"));
        return rows;
    }
    rows << row(lights, QStringLiteral("Lights"), num(21), num(11), placeholders(11))
         << row(keyLights, QStringLiteral("KeyLights"), num(43), num(18), QStringLiteral("{0},{1}") + zeros(8))
         << row(buttonData, QStringLiteral("pButtonData"), std::nullopt, num(120));
    const QStringList names = keyboardButtonNames();
    // Button0 gets index 44 and Button103 gets 147. The name list must hold at least 104 entries,
    // since at() does not accept an index past the end.
    for (int i = 0; i < 104; ++i)
        rows << row(names.at(i), QStringLiteral("Button%1").arg(i), num(44 + i), num(4));
    // The G keys continue the button numbers but not the index: G1 is Button104 at index 174, G20
    // is Button123 at 193.
    for (int i = 0; i < 20; ++i)
        rows << row(QStringLiteral("G%1").arg(i + 1), QStringLiteral("Button%1").arg(104 + i), num(174 + i), num(4));
    // These starts lie 750 bytes apart (0x94 to 0x382), whereas the mouse modes follow each other
    // every 300 bytes (0x106 to 0x232).
    return rows + modeRows({"0x94", "0x382", "0x670", "0x95E", "0xC4C", "0xF3A"});
}

QList<Row> mouseRows(const QString &version)
{
    // The level names use Chinese numerals from one to ten, while their tasks count from 0, so the
    // first numeral goes with gDpi0.
    const QStringList ordinals = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
    QList<Row> rows;
    // The 83 bytes of the DPI block are the sum of its parts: total, current level and lift height
    // with one byte each, then ten levels of 8 bytes. The mode's own DPI block further down has
    // the same make-up.
    rows << row(QStringLiteral("全局DPI数据盒子"), QStringLiteral("gDpidata"), num(7), num(83))
         << row(QStringLiteral("全局DPI总数"), QStringLiteral("gDpicount"), num(8), num(1))
         << row(QStringLiteral("全局当前DPI"), QStringLiteral("gDpicurrent"), num(9), num(1))
         << row(QStringLiteral("全局鼠标抬起高度"), QStringLiteral("gDpisensor"), num(10), num(1));
    // Appends straight to rows, so each call has to stand at the place where the levels occur in
    // the file. The global levels take indexes 11 to 20, the mode levels 50 to 59.
    const auto dpiLevels = [&rows, &ordinals](const QString &label, const QString &task, int first) {
        for (int i = 0; i < 10; ++i)
            rows << row(label.arg(ordinals.at(i)), task.arg(i), num(first + i), num(8));
    };
    dpiLevels(QStringLiteral("全局DPI%1挡"), QStringLiteral("gDpi%1"), 11);
    // Two arguments and eight zeros give the ten values that the vibration and sound rows of a
    // mode need for their length of 10.
    const QString pair = QStringLiteral("{0},{1}") + zeros(8);
    rows << row(QStringLiteral("全局DIP报告率"), QStringLiteral("greportrate"), num(21), num(1))
         << row(QStringLiteral("全局滚轮速度"), QStringLiteral("gwheelSpeed"), num(22), num(1))
         << row(QStringLiteral("全局灯光"), QStringLiteral("gLights"), num(23), num(10))
         << row(QStringLiteral("全局振动"), QStringLiteral("gJitters"), num(24), num(10))
         << row(QStringLiteral("全局声音"), QStringLiteral("gVoices"), num(25), num(10))
         << row(QStringLiteral("空"), QStringLiteral("empty"), num(26), num(10))
         << row(QStringLiteral("模式DIP报告率"), QStringLiteral("pReportrate"), num(40), num(1))
         << row(QStringLiteral("模式滚轮速度"), QStringLiteral("pWheelSpeed"), num(41), num(1))
         << row(QStringLiteral("模式灯光"), QStringLiteral("pLights"), num(42), num(10),
                placeholders(9) + QStringLiteral(",0x00"))
         << row(QStringLiteral("模式振动"), QStringLiteral("pJitters"), num(43), num(10), pair)
         << row(QStringLiteral("模式声音"), QStringLiteral("pVoices"), num(44), num(10), pair)
         << row(QStringLiteral("空"), QStringLiteral("empty"), num(45), num(10))
         << row(QStringLiteral("模式DPI数据盒子"), QStringLiteral("pDpiData"), num(46), num(83))
         << row(QStringLiteral("模式DPI总数"), QStringLiteral("pDpiCount"), num(47), num(1))
         << row(QStringLiteral("模式当前DPI"), QStringLiteral("pDpiCurrent"), num(48), num(1))
         << row(QStringLiteral("模式鼠标抬起高度"), QStringLiteral("pDpiSensor"), num(49), num(1));
    dpiLevels(QStringLiteral("模式DPI%1挡"), QStringLiteral("pDpi%1"), 50);
    rows << row(QStringLiteral("按键数据"), QStringLiteral("pButtonData"), num(60), num(120));
    // The button length is the one point where the two mouse definitions differ within this
    // function: 8 bytes for M2.0, 4 for M1.0. pButton0 has index 61 and pButton29 has 90.
    for (int i = 0; i < 30; ++i)
        rows << row(QStringLiteral("编号%1").arg(i + 1), QStringLiteral("pButton%1").arg(i), num(61 + i),
                    num(version == QLatin1String("M2.0") ? 8 : 4));
    return rows + modeRows({"0x106", "0x232", "0x35E", "0x48A", "0x5B6", "0x6E2"});
}

// Collects the codes first and makes the macro rows from them at the end, so the number of codes
// decides the number of rows: 10 for K1.0, 30 for the others. Computed addresses advance by 0xC8,
// which is the 200 bytes of one macro.
QList<Row> macroRows(const QString &version)
{
    const QString data = QStringLiteral("命令库数据");
    QList<Row> rows;
    QStringList codes;
    if (version == QLatin1String("K1.0")) {
        rows << row(data, QStringLiteral("MacroData"), std::nullopt, num(10), QStringLiteral("0x1250"));
        for (int i = 0; i < 10; ++i)
            codes << *hex(0x1250 + 0xC8 * i);
        // A literal end point guards the arithmetic itself: 0x1250 + 9 * 0xC8 = 0x1958.
        EXPECT_EQ(codes.last(), "0x1958");
    } else if (version == QLatin1String("K2.0")) {
        rows << row(data, QStringLiteral("MacroData"), std::nullopt, num(4000), QStringLiteral("181"));
        // The first three codes are plain decimal texts, not addresses. The computed ones start at
        // macro 3 but still count from 0x1250, so macro 3 is at 0x1250 + 3 * 0xC8 = 0x14A8.
        codes << "182" << "183" << "184";
        for (int i = 3; i < 30; ++i)
            codes << *hex(0x1250 + 0xC8 * i);
        EXPECT_EQ(codes.at(3), "0x14A8");
        EXPECT_EQ(codes.last(), "0x28F8");
    } else {
        rows << row(data, QStringLiteral("MacroData"), std::nullopt, num(30), QStringLiteral("0xA00"));
        // For these positions the text in the map takes the place of the computed address, because
        // the comparison is with the literal text of the file. The remaining positions follow the
        // formula, such as 0xAC8 for macro 1.
        const QMap<int, QString> asStored{{6, "0xEBO"},   {7, "0xE78"},   {10, "0x11DO"},
                                          {14, "0x14FO"}, {20, "0x19AO"}, {24, "0x1CCO"}};
        for (int i = 0; i < 30; ++i)
            codes << asStored.value(i, *hex(0xA00 + 0xC8 * i));
    }
    for (int i = 0; i < codes.size(); ++i)
        rows << row(QStringLiteral("命令%1").arg(i), QStringLiteral("Macro%1").arg(i), num(i), num(200), codes.at(i));
    return rows;
}

QList<Row> functionRows(const QString &version)
{
    const bool k2 = version == QLatin1String("K2.0");
    // Columns are task, name and code, whereas row() takes the name first, hence the swapped order
    // in the loop below. The version changes only the two vertical scroll codes: K2.0 uses 0x11
    // for up and 0x12 for down, the others the reverse.
    const QList<QStringList> table = {
        {"LeftClick", "左键", "0x01,0x01,0x00,0x00"},
        {"RightClick", "右键", "0x01,0x02,0x00,0x00"},
        {"MiddleClick", "中键", "0x01,0x04,0x00,0x00"},
        {"Back", "返回", "0x01,0x08,0x00,0x00"},
        {"Forward", "前进", "0x01,0x10,0x00,0x00"},
        {"ScrollUp", "向上滚动", k2 ? "0x01,0x11,0x00,0x00" : "0x01,0x12,0x00,0x00"},
        {"ScrollDown", "向下滚动", k2 ? "0x01,0x12,0x00,0x00" : "0x01,0x11,0x00,0x00"},
        {"ScrollLeft", "向左滚动", "0x01,0x13,0x00,0x00"},
        {"ScrollRight", "向右滚动", "0x01,0x14,0x00,0x00"},
        {"DpiCycling", "DPI循环", "0x01,0x20,0x00,0x00"},
        {"DpiUp", "DPI+", "0x01,0x21,0x00,0x00"},
        {"DpiDown", "DPI-", "0x01,0x22,0x00,0x00"},
        {"DpiPosition", "精准定位", "0x01,0x23,0x00,0x00"},
        {"LockX", "锁定X轴", "0x01,0x24,0x00,0x00"},
        {"LockY", "锁定Y轴", "0x01,0x25,0x00,0x00"},
        {"ModeShift", "模式切换", "0x01,0x26,0x00,0x00"},
        {"ModeDown", "模式-", "0x01,0x27,0x00,0x00"},
        {"ModeUp", "模式+", "0x01,0x28,0x00,0x00"},
        {"ReportrateUp", "报告率+", "0x01,0x29,0x00,0x00"},
        {"ReportrateDown", "报告率-", "0x01,0x2A,0x00,0x00"},
        {"LiftUp", "LIFT+", "0x01,0x30,0x00,0x00"},
        {"LiftDown", "LIFT-", "0x01,0x31,0x00,0x00"},
        {"SwitchLight", "指示灯开关", "0x07,0x01,0x00,0x00"},
        {"ResetToDefaults", "恢复出厂设置", "0x07,0x02,0x00,0x00"},
        {"MediaPlayer", "媒体播放器", "0x03,0x00,0x83,0x01"},
        {"PlayPause", "播放/暂停", "0x03,0x00,0xCD,0x00"},
        {"Stop", "停止", "0x03,0x00,0xB7,0x00"},
        {"PreTrack", "上一曲目", "0x03,0x00,0xB6,0x00"},
        {"NextTrack", "下一曲目", "0x03,0x00,0xB5,0x00"},
        {"VolumeUp", "提高音量", "0x03,0x00,0xE9,0x00"},
        {"VolumeDown", "降低音量", "0x03,0x00,0xEA,0x00"},
        {"Mute", "静音", "0x03,0x00,0xE2,0x00"},
    };
    QList<Row> rows;
    for (const QStringList &f : table)
        rows << row(f.at(1), f.at(0), std::nullopt, std::nullopt, f.at(2));
    return rows;
}

QList<Row> templateRows(const QString &version)
{
    const bool keyboard = version.startsWith(QLatin1Char('K'));
    const bool k2 = version == QLatin1String("K2.0");
    QList<Row> rows;
    // The K2.0 hotkey puts 0x01 and ten zeros before the four values that the other definitions
    // use alone: 1 + 10 + 4 = 15 bytes.
    if (k2)
        rows << row(QStringLiteral("热键"), QStringLiteral("HotKey"), std::nullopt, num(15),
                    QStringLiteral("0x01") + zeros(10) + QStringLiteral(",0x02,{0},{1},{2}"));
    else
        rows << row(QStringLiteral("热键"), QStringLiteral("HotKey"), std::nullopt, num(4),
                    QStringLiteral("0x02,{0},{1},{2}"));
    rows << row(QStringLiteral("宏"), QStringLiteral("Macro"), std::nullopt, num(4), QStringLiteral("0x04,{0},{1},{2}"))
         << row(QStringLiteral("连发"), QStringLiteral("GKey"), std::nullopt, num(4), QStringLiteral("0x05,{0},{1},{2}"));
    // Same name, length and code as the GKey row before it; only the task, by which the two are
    // told apart, differs.
    if (keyboard)
        rows << row(QStringLiteral("连发"), QStringLiteral("repeatKey"), std::nullopt, num(4),
                    QStringLiteral("0x05,{0},{1},{2}"));
    // The comparison is case-sensitive, so the small g of the K2.0 tasks has to be kept.
    const QStringList g = k2 ? QStringList{"gLeft", "gRight", "gMiddle"} : QStringList{"GLeft", "GRight", "GMiddle"};
    const QStringList buttons = {"左键", "右键", "中键"};
    const QStringList buttonCodes = {"0x81", "0x82", "0x84"};
    for (int i = 0; i < 3; ++i)
        rows << row(buttons.at(i), g.at(i), std::nullopt, std::nullopt, buttonCodes.at(i));
    if (keyboard) {
        // The code here is the literal word Code, not a byte value. The three mouse rows of the
        // other branch have no Code attribute at all.
        rows << row(QStringLiteral("键盘"), QStringLiteral("KeyboardKey"), std::nullopt, std::nullopt,
                    QStringLiteral("Code"));
    } else {
        rows << row(QStringLiteral("Mouse Left"), QStringLiteral("mouseLeft"), std::nullopt, std::nullopt)
             << row(QStringLiteral("Mouse Right"), QStringLiteral("mouseRight"), std::nullopt, std::nullopt)
             << row(QStringLiteral("Mouse Middle"), QStringLiteral("mouseMiddle"), std::nullopt, std::nullopt);
    }
    // Columns are name, code and two tasks for the same step. The press codes equal the release
    // codes with 0x80 added: 0x81 and 0x01 for the mouse, 0x84 and 0x04 for the keyboard.
    const QList<QStringList> steps = {
        {"鼠标按下", "0x81,{0},0x00", "mouseDownMacro", "mousedown"},
        {"鼠标弹起", "0x01,{0},0x00", "mouseUpMacro", "mouseup"},
        {"键盘按下", "0x84,{0},0x00", "down", "Keydown"},
        {"键盘弹起", "0x04,{0},0x00", "up", "Keyup"},
        {"延时", "0x06,{0},{1}", "delayTime", "delayTime"},
    };
    // Every step becomes two neighbouring rows that differ only in the task. For the delay both
    // tasks are the same, so two identical rows are expected.
    for (const QStringList &s : steps)
        for (int t = 2; t < 4; ++t)
            rows << row(s.at(0), s.at(t), std::nullopt, num(3), s.at(1));
    rows << row(QStringLiteral("灯光"), QStringLiteral("light"), num(23), num(10), placeholders(10));
    return rows;
}

QList<Row> buttonNameRows(const QString &version)
{
    // K2.0 has no such rows, so its key names directly follow the template rows.
    if (version == QLatin1String("K2.0"))
        return {};
    QList<Row> rows;
    for (const auto &b : {std::make_pair("左键", "0x81"), std::make_pair("右键", "0x82")}) {
        // These rows have no Name; the button text stands in Task and in the lowercase name
        // attribute instead.
        Row r = row(std::nullopt, QString::fromUtf8(b.first), std::nullopt, std::nullopt, QLatin1String(b.second));
        r.lowerName = QString::fromUtf8(b.first);
        rows << r;
    }
    return rows;
}

// Key name -> its code: the keyboard-page usage, or a modifier's bit.
QMap<QString, QString> keyCodes(const QString &version)
{
    QMap<QString, QString> codes;
    // Two uppercase hex digits without a prefix: 4 gives 04 and 0x3A gives 3A. The modifier bits
    // in the fixed list are single digits and therefore do not go through this.
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
    // A to Z run from 04 to 1D.
    for (int i = 0; i < 26; ++i)
        codes.insert(QString(QLatin1Char(char('A' + i))), two(0x04 + i));
    // 1 to 9 run from 1E to 26. In the usage order 0 comes after 9, so it is added separately with
    // 27.
    for (int i = 1; i <= 9; ++i)
        codes.insert(QString::number(i), two(0x1E + i - 1));
    codes.insert("0", "27");
    codes.insert("Esc", "29");
    for (int i = 1; i <= 12; ++i)
        codes.insert(QStringLiteral("F%1").arg(i), two(0x3A + i - 1));
    // Names are unique here but codes are not: Enter and Num Enter both have 58. A reverse lookup
    // from code to name would therefore be ambiguous.
    const QList<QStringList> fixed = {
        {"`", "35"}, {"-", "56"}, {"=", "2E"}, {"Backspace", "2A"}, {"[", "2F"}, {"]", "30"}, {"\\", "31"},
        {";", "33"}, {"'", "34"}, {"Enter", "58"}, {",", "36"}, {".", "37"}, {"/", "38"}, {"Tab", "2B"},
        {"CapsLock", "39"}, {"Space", "2C"}, {"Application", "65"},
        {"Left Ctrl", "E0"}, {"Left Shift", "E1"}, {"Left Alt", "E2"}, {"Left Windows", "E3"},
        {"Right Ctrl", "E4"}, {"Right Shift", "E5"}, {"Right Alt", "E6"}, {"Right Windows", "E7"},
        {"Print Screen", "46"}, {"Scroll Lock", "47"}, {"Pause", "48"}, {"Insert", "49"}, {"Home", "4A"},
        {"Page Up", "61"}, {"Delete", "4C"}, {"End", "4D"}, {"Page Down", "4E"}, {"Right", "4F"},
        {"Left", "50"}, {"Down", "51"}, {"Up", "52"},
        {"Num Lock", "53"}, {"Num /", "54"}, {"Num *", "55"}, {"Num -", "56"}, {"Num +", "57"},
        {"Num Enter", "58"}, {"Num 0", "62"}, {"Num .", "63"},
        {"Ctrl", "1"}, {"Shift", "2"}, {"Alt", "4"}, {"Win", "8"},
    };
    for (const QStringList &f : fixed)
        codes.insert(f.at(0), f.at(1));
    // Num 1 to Num 9 run from 59 to 61; Num 0 follows them with 62 and is in the fixed list.
    for (int i = 1; i <= 9; ++i)
        codes.insert(QStringLiteral("Num %1").arg(i), two(0x59 + i - 1));
    // Has to come after the fixed list: inserting an existing key replaces its value, so the mouse
    // definitions get 5B in place of 4E.
    if (version.startsWith(QLatin1Char('M')))
        codes.insert("Page Down", "5B");
    return codes;
}

// ---- the files -----------------------------------------------------------------

Text attribute(const pugi::xml_node &n, const char *name)
{
    // A missing attribute is a null handle that tests false and becomes nullopt, while one with an
    // empty value still becomes a text.
    const pugi::xml_attribute a = n.attribute(name);
    return a ? Text(QString::fromUtf8(a.value())) : std::nullopt;
}

// The document belongs to the caller, who reads the Version attribute from it afterwards. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value; if the file
// can't be opened, the list comes back empty and the size check in the test stops there.
QList<Row> fileRows(const QString &version, pugi::xml_document &doc)
{
    QFile f(QStringLiteral(":/drive/") + version);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // load_buffer makes its own copy, so the document stays valid after bytes is gone.
    EXPECT_TRUE(doc.load_buffer(bytes.constData(), size_t(bytes.size())));
    QList<Row> rows;
    // Takes the direct Key children of Driver in file order. The values below must follow the
    // field order of Row, as they are assigned by position.
    for (const pugi::xml_node &n : doc.child("Driver").children("Key"))
        rows << Row{attribute(n, "Name"), attribute(n, "Task"), attribute(n, "Index"), attribute(n, "Length"),
                    attribute(n, "Code"), attribute(n, "name")};
    return rows;
}

TEST(DriverDefinitionsTest, EveryRowFollowsItsTable)
{
    for (const char *v : {"K1.0", "K2.0", "M1.0", "M2.0"}) {
        const QString version = QLatin1String(v);
        SCOPED_TRACE(v);
        pugi::xml_document doc;
        // Has to run before the version check, since this call fills doc.
        const QList<Row> rows = fileRows(version, doc);
        EXPECT_EQ(QString::fromUtf8(doc.child("Driver").attribute("Version").value()), version);

        // The blocks are joined in the order in which they stand in the file. A block with a row
        // too many or too few shifts the rows behind it, so the first reported row number is the
        // one to look at.
        QList<Row> want = deviceRows();
        want += version.startsWith(QLatin1Char('K')) ? keyboardRows(version) : mouseRows(version);
        want += macroRows(version) + functionRows(version) + templateRows(version) + buttonNameRows(version);
        // More rows than wanted are expected, since the key names follow. Fewer would make
        // rows.at(i) below run past the end.
        ASSERT_GE(rows.size(), want.size());
        for (int i = 0; i < want.size(); ++i)
            EXPECT_EQ(rows.at(i), want.at(i)) << "row " << i;

        // The key names close the file, each its own name and code.
        const QMap<QString, QString> codes = keyCodes(version);
        // The key names are collected in a map, so their order in the file is left open, unlike
        // that of the rows before them.
        QMap<QString, QString> found;
        for (int i = want.size(); i < rows.size(); ++i) {
            const Row &r = rows.at(i);
            // ASSERT, because the lines below dereference both values.
            ASSERT_TRUE(r.task && r.code) << "row " << i;
            EXPECT_EQ(r.name, r.task) << "row " << i;
            EXPECT_FALSE(r.index || r.length || r.lowerName) << "row " << i;
            // A repeated name would vanish in the map by replacing the earlier one, so it is
            // reported before the insert.
            EXPECT_FALSE(found.contains(*r.task)) << r.task->toStdString();
            found.insert(*r.task, *r.code);
        }
        // Equal sizes and a matching code for each wanted name together mean that the file has
        // exactly these keys. A missing name yields an empty text, which matches no code.
        EXPECT_EQ(found.size(), codes.size());
        for (auto it = codes.constBegin(); it != codes.constEnd(); ++it)
            EXPECT_EQ(found.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    }
}

} // namespace
