/*
 * Checks the resources compiled into the program: that paths resolve, that images have the
 * expected sizes, that the two device templates hold the expected rows, and that the style sheets
 * parse and take effect. The template tests read XML through templateRows(), which gives no rows
 * for a bad file, so their size assertion is also the check of its form. The style sheet test
 * builds real widgets and therefore needs a running QApplication.
 */
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextEdit>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <vector>

namespace {

// A file that cannot be opened and an empty one both give an empty array, so callers need only one
// check.
QByteArray resourceBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The rows of a local configuration template, each as its attribute list.
QVector<QXmlStreamAttributes> templateRows(const QString &path)
{
    const QByteArray xml = resourceBytes(path);
    QXmlStreamReader r(xml);
    QVector<QXmlStreamAttributes> rows;
    // The byte order mark, the root element and its two attributes are all required.
    // readNextStartElement() has to come before name() and attributes(), which describe the
    // element it reached.
    if (!xml.startsWith("\xEF\xBB\xBF") || !r.readNextStartElement() || r.name() != QLatin1String("configuration")
        || r.attributes().value("Ver") != QLatin1String("1.0")
        || r.attributes().value("name") != QStringLiteral("本地配置"))
        return {};
    while (r.readNextStartElement()) {
        rows.append(r.attributes());
        // Moves to the end of the row. Without it the next readNextStartElement() would meet that
        // end tag, return false and stop after one row.
        r.skipCurrentElement();
    }
    // An error further down discards the rows read so far, so a damaged file cannot pass as a
    // short one.
    return r.hasError() ? QVector<QXmlStreamAttributes>() : rows;
}

QStringList attributeNames(const QXmlStreamAttributes &a)
{
    QStringList n;
    for (const QXmlStreamAttribute &x : a)
        n << x.name().toString();
    return n;
}

const QStringList kTemplateColumns = {"name", "vkcode", "scancode", "flag", "hidcode", "command",
                                      "desc", "type", "playtype", "playcount", "playdelay", "playauxiliary"};

// A missing attribute gives the same empty string as an empty one; expectFixedColumns() tells them
// apart by comparing the names.
QStringList rowValues(const QXmlStreamAttributes &a, const QStringList &columns)
{
    QStringList v;
    for (const QString &c : columns)
        v << a.value(c).toString();
    return v;
}

void expectFixedColumns(const QXmlStreamAttributes &a)
{
    EXPECT_EQ(attributeNames(a), kTemplateColumns);
    EXPECT_EQ(rowValues(a, {"command", "desc", "type", "playtype", "playcount", "playdelay", "playauxiliary"}),
              (QStringList{"", "", "", "1", "1", "0", "1"}));
}

} // namespace

TEST(BuiltInResources, EveryPathResolves)
{
    const char *paths[] = {
        ":/qss/main", ":/qss/qssmain", ":/file/confxml", ":/drive/Define", ":/drive/Mouse",
        ":/drive/Keyboard", ":/image/logo", ":/image/background", ":/image/sprite", ":/image/close_normal",
        ":/image/close_hover", ":/image/close_press", ":/image/cancel_normal", ":/image/cancel_hover",
        ":/image/cancel_press", ":/image/uninstall_normal", ":/image/uninstall_hover",
        ":/image/uninstall_press", ":/image/desk_icon", ":/image/system_tray", ":/image/tray",
        ":/image/bg_update", ":/image/bg_downlode", ":/image/textEditbackground", ":/image/cancel_n",
        ":/image/cancel_h", ":/image/cancel_p", ":/image/uninstall_n", ":/image/uninstall_h",
        ":/image/uninstall_p"};
    for (const char *p : paths) {
        QFile f(QString::fromLatin1(p));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p;
        EXPECT_GT(f.size(), 0) << p;
    }
    EXPECT_EQ(QFileInfo(QStringLiteral(":/qss/main")).size(), 5371);
}

TEST(BuiltInResources, ImagesHaveTheirSizes)
{
    const std::pair<const char *, QSize> images[] = {
        {":/image/logo", {268, 70}},          {":/image/background", {600, 380}},
        {":/image/sprite", {495, 487}},       {":/image/close_normal", {18, 18}},
        {":/image/close_hover", {18, 18}},    {":/image/close_press", {18, 18}},
        {":/image/cancel_normal", {104, 44}}, {":/image/cancel_hover", {104, 44}},
        {":/image/cancel_press", {104, 44}},  {":/image/uninstall_normal", {104, 44}},
        {":/image/uninstall_hover", {104, 44}}, {":/image/uninstall_press", {104, 44}},
        {":/image/desk_icon", {256, 256}},    {":/image/system_tray", {256, 256}},
        {":/image/tray", {256, 256}},         {":/image/bg_update", {375, 304}},
        {":/image/bg_downlode", {375, 186}},  {":/image/textEditbackground", {368, 120}},
        {":/image/cancel_n", {94, 30}},       {":/image/cancel_h", {94, 30}},
        {":/image/cancel_p", {94, 30}},       {":/image/uninstall_n", {94, 30}},
        {":/image/uninstall_h", {94, 30}},    {":/image/uninstall_p", {94, 30}},
    };
    for (const auto &img : images) {
        QImage i(QString::fromLatin1(img.first));
        EXPECT_FALSE(i.isNull()) << img.first;
        EXPECT_EQ(i.size(), img.second) << img.first;
    }
}

// The shadow windows read their alpha out of this cell: drawn onto a clear
// premultiplied image, alpha = 255 - blue, with a margin of two and a floor of 1.
TEST(BuiltInResources, SpriteShadowCellGivesTheBandProfile)
{
    const QImage sprite(QStringLiteral(":/image/sprite"));
    ASSERT_FALSE(sprite.isNull());
    QImage cell(24, 24, QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::transparent);
    {
        QPainter p(&cell);
        p.drawImage(QPoint(0, 0), sprite, QRect(261, 57, 24, 24));
    }
    const int m = 1, side = 24 + 2 * m;
    // Takes row and column of the 26 by 26 table, whose first two rows and columns are margin, and
    // maps the rest to the cell: row 25, column 2 is pixel (0, 23). A blue of 246 there gives 255
    // - 246 = 9, the third value of the profile; results below 2 become 1.
    auto table = [&](int r, int k) {
        if (r < 2 * m || k < 2 * m)
            return 1;
        const int a = 255 - qBlue(cell.pixel(k - 2 * m, r - 2 * m));
        return a < 2 ? 1 : a;
    };
    std::vector<int> profile;
    // Follows the bottom row from the left as long as the values do not fall. That gives 14 values
    // up to 111; the next, 75, ends the band and is checked by itself.
    for (int k = 0; k < side; ++k) {
        const int v = table(side - 1, k);
        if (!profile.empty() && v < profile.back())
            break;
        profile.push_back(v);
    }
    EXPECT_EQ(profile, (std::vector<int>{1, 1, 9, 11, 14, 19, 24, 34, 45, 55, 67, 79, 96, 111}));
    EXPECT_EQ(table(side - 1, int(profile.size())), 75);
    // The same band runs along the top edge, and the box inside is clear.
    for (int k = 2; k < 14; ++k)
        EXPECT_EQ(table(k, side - 1), profile[k]) << k;
    EXPECT_EQ(table(20, 20), 1);
    // Denser towards the inner corner, fading outwards.
    EXPECT_GT(table(13, 13), table(8, 8));
    EXPECT_GT(table(8, 8), table(3, 3));
}

TEST(BuiltInResources, MouseTemplate)
{
    const QVector<QXmlStreamAttributes> rows = templateRows(QStringLiteral(":/drive/Mouse"));
    ASSERT_EQ(rows.size(), 5);
    // The columns are name, vkcode, scancode, flag and hidcode. For mouse buttons vkcode is empty,
    // and scancode and hidcode hold the same number.
    const QStringList expected[] = {
        {"左键", "", "1", "10", "1"}, {"右键", "", "4", "10", "4"}, {"中键", "", "16", "10", "16"},
        {"前进", "", "256", "10", "256"}, {"后退", "", "64", "10", "64"}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rowValues(rows[i], {"name", "vkcode", "scancode", "flag", "hidcode"}), expected[i]);
        expectFixedColumns(rows[i]);
    }
}

TEST(BuiltInResources, KeyboardTemplate)
{
    const QVector<QXmlStreamAttributes> rows = templateRows(QStringLiteral(":/drive/Keyboard"));
    // 26 letters, 5 keys from Shift to Tab, 12 function keys, the digits 1 to 9, then 0 and 4
    // arrows make 57.
    ASSERT_EQ(rows.size(), 57);
    QStringList order;
    for (char c = 'A'; c <= 'Z'; ++c)
        order << QString(QChar(c));
    order << "Shift" << "Ctrl" << "Alt" << "Win" << "Tab";
    for (int i = 1; i <= 12; ++i)
        order << QStringLiteral("F%1").arg(i);
    for (char c = '1'; c <= '9'; ++c)
        order << QString(QChar(c));
    order << "0" << "Up" << "Down" << "Left" << "Right";
    QStringList names;
    for (const QXmlStreamAttributes &a : rows) {
        names << a.value("name").toString();
        EXPECT_EQ(a.value("flag"), QLatin1String("0"));
        expectFixedColumns(a);
    }
    EXPECT_EQ(names, order);

    // name, vkcode, scancode, hidcode
    const QStringList expected[] = {
        {"A", "65", "30", "04"},   {"Z", "90", "44", "1D"},  {"Shift", "160", "42", "E1"},
        {"Ctrl", "162", "29", "E5"}, {"Alt", "164", "56", "E0"}, {"Win", "91", "91", "E0"},
        {"Tab", "9", "15", "2B"},  {"F1", "112", "59", "3A"}, {"F10", "121", "68", "43"},
        {"F11", "122", "69", "44"}, {"F12", "123", "70", "45"}, {"1", "49", "2", "1E"},
        {"0", "48", "11", "27"},   {"Up", "38", "72", "52"}, {"Right", "39", "77", "4F"},
    };
    for (const QStringList &e : expected) {
        // Values are compared as text, so the leading zero in "04" counts. indexOf() gives -1 for
        // an unknown name, which must not be used as an index.
        const int i = names.indexOf(e[0]);
        ASSERT_GE(i, 0);
        EXPECT_EQ(rowValues(rows[i], {"name", "vkcode", "scancode", "hidcode"}), e);
    }
}

namespace {
// Global because a Qt message handler is a plain function and cannot capture anything.
QStringList gStyleWarnings;
void collectStyleWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Anything but debug output counts, since Qt reports a style sheet it cannot parse as a
    // warning. Messages are kept here and not printed.
    if (type != QtDebugMsg)
        gStyleWarnings << msg;
}
} // namespace

TEST(BuiltInResources, StyleSheetsParseAndReachTheUpdateDialog)
{
    const QString qssmain = QString::fromUtf8(resourceBytes(QStringLiteral(":/qss/qssmain")));
    const QString main = QString::fromUtf8(resourceBytes(QStringLiteral(":/qss/main")));
    ASSERT_FALSE(qssmain.isEmpty());
    ASSERT_FALSE(main.isEmpty());

    gStyleWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectStyleWarnings);
    for (const QString &sheet : {main, qssmain}) {
        // Object names are what id selectors in a style sheet match. The children are declared
        // after dlg and so destroyed before it, which keeps dlg from deleting objects on the
        // stack.
        QWidget dlg;
        dlg.setObjectName(QStringLiteral("updateDlg"));
        QLabel label(&dlg);
        label.setObjectName(QStringLiteral("lb_text"));
        QTextEdit edit(&dlg);
        edit.setObjectName(QStringLiteral("textEdit"));
        QPushButton cancel(&dlg);
        cancel.setObjectName(QStringLiteral("cancelButton"));
        QPushButton close(&dlg);
        close.setObjectName(QStringLiteral("btn_closeSetuper"));
        dlg.setStyleSheet(sheet);
        // The widgets are not shown, so they have to be polished by hand before the sheet's fonts,
        // colours and sizes apply.
        dlg.ensurePolished();
        label.ensurePolished();
        edit.ensurePolished();
        cancel.ensurePolished();
        close.ensurePolished();

        // Only this sheet is checked for its effect; the other has just to load without a warning.
        // The 94 by 30 size hint equals the size of :/image/cancel_n.
        if (sheet == qssmain) {
            EXPECT_TRUE(label.font().bold());
            EXPECT_EQ(label.font().pixelSize(), 15);
            EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor("#FFFFFF"));
            EXPECT_TRUE(edit.font().bold());
            EXPECT_EQ(edit.font().pixelSize(), 11);
            EXPECT_EQ(edit.palette().color(QPalette::Text), QColor("#AFAFAF"));
            EXPECT_EQ(cancel.sizeHint(), QSize(94, 30));
        }
    }
    // No assertion that returns early stands between installing and restoring the handler, so a
    // failed check cannot leave it installed.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gStyleWarnings.isEmpty()) << gStyleWarnings.join('\n').toStdString();
}
