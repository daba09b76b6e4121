// The per-key lighting report as the emulated keyboard receives it.
#include "devicedatafixture.h"

#include <QSet>

namespace {

class RgbTest : public DeviceDataTest
{
protected:
    // The report the device got last, or empty when none.
    QByteArray lastReport() const
    {
        QByteArray out(RgbReport::Size, 0);
        out.resize(m_control.lastRgb(kKeyboard, reinterpret_cast<unsigned char *>(out.data())));
        return out;
    }

    static QByteArray fresh()
    {
        QByteArray r(RgbReport::Size, 0);
        const char header[] = "\x05\x02\xbb\xaa\x07\x00\xf8\x01";
        r.replace(0, 8, QByteArray(header, 8));
        return r;
    }

    static void colour(QByteArray &report, int position, int r, int g, int b)
    {
        report[8 + 3 * position] = char(r);
        report[9 + 3 * position] = char(g);
        report[10 + 3 * position] = char(b);
    }

    void send(const QStringList &entries, const QString &version = QStringLiteral("K2.0"))
    {
        EXPECT_TRUE(h().writeRgb(kKeyboardKey, version, entries));
    }
};

TEST(KeyGridTest, NamesAndPositions)
{
    int named = 0;
    QSet<QString> names;
    for (const char *name : keyPositionGrid) {
        ASSERT_NE(name, nullptr);
        if (*name) {
            ++named;
            names.insert(QLatin1String(name));
        }
    }
    EXPECT_EQ(named, 104);
    EXPECT_EQ(names.size(), 104);
    EXPECT_EQ(keyGridPosition("ESC"), 0);
    EXPECT_EQ(keyGridPosition("NUMMINUS"), 41);
    EXPECT_EQ(keyGridPosition("A"), 64);
    EXPECT_EQ(keyGridPosition("B"), 89);
    EXPECT_EQ(keyGridPosition("NUMPERIOD"), 124);
    EXPECT_EQ(keyGridPosition(""), -1);
    EXPECT_EQ(keyGridPosition("esc"), -1);
}

TEST_F(RgbTest, NamedKeysAreColouredAtTheirPositions)
{
    send({"ESC#ff0000"});
    QByteArray want = fresh();
    colour(want, 0, 0xff, 0, 0);
    EXPECT_EQ(lastReport(), want);

    send({"ESC#ff0000", "NUMENTER#0a0b0c", "SPACEBAR#123456", "SPACEBAR#abcdef"});
    colour(want, 104, 0x0a, 0x0b, 0x0c);
    colour(want, 5 * 21 + 5, 0xab, 0xcd, 0xef); // the later entry wins
    EXPECT_EQ(lastReport(), want);
    EXPECT_TRUE(m_control.log().last().contains(QStringLiteral("length=1024")));
}

TEST_F(RgbTest, ThePreviousCallsKeysAreBlackedOut)
{
    send({"A#00ff00", "ESC#ffffff"});
    send({"B#0000ff", "ESC#010203"});
    QByteArray want = fresh();
    colour(want, 89, 0, 0, 0xff);
    colour(want, 0, 1, 2, 3);
    EXPECT_EQ(lastReport(), want);
    EXPECT_EQ(lastReport().mid(200, 3), QByteArray(3, 0)); // "A"

    // A key without a full colour still counts as lit and is blacked out next time.
    send({"C#ff", "D#zz00ff"});
    colour(want, 89, 0, 0, 0);
    colour(want, 0, 0, 0, 0);
    colour(want, keyGridPosition("D"), 0, 0, 0xff);
    EXPECT_EQ(lastReport(), want);

    // Malformed entries are skipped; the rest is applied. An empty list still
    // blacks out and sends.
    send({"E", "F#ff0000#1", "G#ffffff"});
    colour(want, keyGridPosition("D"), 0, 0, 0);
    colour(want, keyGridPosition("G"), 0xff, 0xff, 0xff);
    EXPECT_EQ(lastReport(), want);
    send({""});
    colour(want, keyGridPosition("G"), 0, 0, 0);
    EXPECT_EQ(lastReport(), want);
    send({});
    EXPECT_EQ(lastReport(), want);
    EXPECT_EQ(m_control.callCount("dcNotifyRGBDevice"), 6);
}

TEST_F(RgbTest, NamesOutsideTheGridLightNothing)
{
    send({"ESC#ff0000"});
    send({"ESC#ff0000", "NOSUCHKEY#00ff00", "esc#0000ff", "#00ff00"});
    QByteArray want = fresh();
    colour(want, 0, 0xff, 0, 0);
    EXPECT_EQ(lastReport(), want);
    send({});
    colour(want, 0, 0, 0, 0);
    EXPECT_EQ(lastReport(), want);
}

// Only the configuration writer takes "K3.0" for "K2.0": lighting with a
// version that has no definition of its own sends nothing, and says so.
TEST_F(RgbTest, WithoutADefinitionNothingIsSent)
{
    send({"A#00ff00"});
    m_control.clearLog();
    for (const char *version : {"K9.0", "K3.0", ""}) {
        SCOPED_TRACE(version);
        EXPECT_FALSE(h().writeRgb(kKeyboardKey, QLatin1String(version), {"ENTER#ffffff"}));
    }
    EXPECT_EQ(m_control.callCount("dcNotifyRGBDevice"), 0);
    // The lists stay: the next call still blacks out "A".
    send({});
    EXPECT_EQ(lastReport(), fresh());
}

// A report the device did not take is a failure.
TEST_F(RgbTest, AReportThatDidNotArriveFails)
{
    m_control.injectFailure("dcNotifyRGBDevice", 1);
    EXPECT_FALSE(h().writeRgb(kKeyboardKey, "K2.0", {"A#00ff00"}));
    EXPECT_TRUE(lastReport().isEmpty());
    EXPECT_FALSE(h().writeRgb("NOSUCHKEY", "K2.0", {"A#00ff00"}));
    EXPECT_TRUE(h().writeRgb(kKeyboardKey, "K1.0", {"A#00ff00"}));
    EXPECT_EQ(lastReport().mid(200, 3), QByteArray("\x00\xff\x00", 3));
}

} // namespace
