// How request texts become commands and how arguments are read.
#include "mainwindow/pagerequest.h"

#include <gtest/gtest.h>

namespace {

// Checks how a request text is sorted into a command, a window operation or nothing, and how
// arguments are then read as text or numbers. parsePageRequest gets this function to ask whether a
// name is a real command, which settles whether words in the arguments may count as a window
// operation. The map it fills is what pageArgText and pageArgNum read from; pageDecimal64 works on
// plain text.
bool knownCommand(const QString &name)
{
    return name == QLatin1String("GetDevicesList") || name == QLatin1String("savexml")
        || name == QLatin1String("loadurl") || name == QLatin1String("ModifyFileFromStr");
}

struct KindCase
{
    const char *text;
    PageRequestKind kind;
    const char *funcname;
};

TEST(PageRequest, ClassifiesRequestTexts)
{
    // The funcname is compared for commands only. When both window words occur, maximise wins,
    // wherever they stand. An unknown name is still a command if neither word occurs, as with the
    // number 12, which is read as the name "12".
    const KindCase cases[] = {
        {R"({"FuncName":"GetDevicesList"})", PageRequestKind::Command, "GetDevicesList"},
        {R"({ "FuncName" : "savexml", "x": [1,2] })", PageRequestKind::Command, "savexml"},
        // A real command stays a command whatever its arguments mention.
        {R"({"FuncName":"loadurl","url":"maxsizeWindow"})", PageRequestKind::Command, "loadurl"},
        {R"({"FuncName":"ModifyFileFromStr","ContentStr":"<n>press restoreWindow</n>"})", PageRequestKind::Command,
         "ModifyFileFromStr"},
        // Other texts keep the substring rule, JSON or not.
        {R"({"FuncName":"maxsizeWindow"})", PageRequestKind::Maximise, ""},
        {R"({"FuncName":"NoSuch","x":"restoreWindow"})", PageRequestKind::Restore, ""},
        {R"({"Name":"restoreWindow"})", PageRequestKind::Restore, ""},
        {"restoreWindow", PageRequestKind::Restore, ""},
        {"xx restoreWindow maxsizeWindow", PageRequestKind::Maximise, ""},
        {"maxsizewindow", PageRequestKind::Dropped, ""},
        {R"(["FuncName","savexml"])", PageRequestKind::Dropped, ""},
        {"plain text", PageRequestKind::Dropped, ""},
        {"", PageRequestKind::Dropped, ""},
        {R"({"funcname":"savexml"})", PageRequestKind::Dropped, ""},
        {R"({"FuncName":"savexml")", PageRequestKind::Dropped, ""},
        {R"({"FuncName":12})", PageRequestKind::Command, "12"},
    };
    for (const KindCase &c : cases) {
        QString name;
        QVariantMap args;
        EXPECT_EQ(parsePageRequest(QString::fromUtf8(c.text), knownCommand, &name, &args), c.kind) << c.text;
        if (c.kind == PageRequestKind::Command) {
            EXPECT_EQ(name, QString::fromUtf8(c.funcname)) << c.text;
            // The map keeps the name along with the arguments.
            EXPECT_TRUE(args.contains(QStringLiteral("FuncName")));
        }
    }
}

TEST(PageRequest, ReadsArgumentsAsTextAndNumber)
{
    QVariantMap args;
    // The name x is unknown to knownCommand, but no window word occurs, so it is a command; the
    // name itself is not wanted, and null is accepted for it.
    ASSERT_EQ(parsePageRequest(QString::fromUtf8(
                  R"({"FuncName":"x","s":"abc","n":3,"f":2.5,"t":true,"z":false,"nul":null,)"
                  R"("arr":[1],"obj":{"a":1},"ns":"3","neg":"-7","bad":"3x","big":1e12,"ch":"中文"})"),
                  knownCommand, nullptr, &args),
              PageRequestKind::Command);

    // Fractions are rounded, so 2.5 gives 3. The value 1e12 is written out in full as text but
    // does not fit an int and gives 0, as do "3x", lists, objects and missing names.
    const struct { const char *name; const char *text; int num; } cases[] = {
        {"s", "abc", 0},     {"n", "3", 3},       {"f", "2.5", 3},    {"t", "true", 1},
        {"z", "false", 0},   {"nul", "", 0},      {"arr", "", 0},     {"obj", "", 0},
        {"ns", "3", 3},      {"neg", "-7", -7},   {"bad", "3x", 0},   {"missing", "", 0},
        {"big", "1000000000000", 0}, {"ch", "中文", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pageArgText(args, QString::fromUtf8(c.name)), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(pageArgNum(args, QString::fromUtf8(c.name)), c.num) << c.name;
    }
}

TEST(PageRequest, SizesAreReadInSixtyFourBits)
{
    // Twenty nines exceed the 64-bit limit of about 9.2e18 and give 0, and so does an exponent,
    // since only plain decimal digits are read.
    const struct { const char *text; qint64 value; } cases[] = {
        {"-2147483648", -2147483648LL}, {"40000", 40000}, {"99999999999", 99999999999LL},
        {"99999999999999999999", 0}, {"1e5", 0}, {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pageDecimal64(QString::fromUtf8(c.text)), c.value) << c.text;
}

} // namespace
