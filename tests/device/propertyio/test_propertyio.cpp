// Property and memory blocks through device keys and token texts.
#include "emulatorfixture.h"

#include <cstring>
#include <functional>
#include <thread>

namespace {

// Drives DeviceFunctions through device keys and token texts, then checks the result from the
// other side: m_control reads the emulated device's properties, memory and last lighting report,
// and its log shows which library calls were made. Each test starts with a known device list and
// an empty log, so a whole-log comparison sees just that test's calls. Bad lengths, indexes and
// addresses must fail before the library is reached, which the empty log proves. The token helpers
// at the end are static and are tested without the fixture.
class PropertyIoTest : public EmulatorTest
{
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        useListedDevices(f);
        // Comes last so that calls made while the devices are listed do not count. Tests that
        // compare the whole log or use positions in it depend on this.
        m_control.clearLog();
    }

    // The explicit length keeps zero bytes inside the literal, which a plain C string conversion
    // would cut at.
    QByteArray bytes(const char *data, int n) { return QByteArray(data, n); }

    DeviceFunctions f;
};

TEST_F(PropertyIoTest, PropertyRoundTripsAsTokenText)
{
    EXPECT_TRUE(f.writePropertyHex(kMouseKey, 60, 3, "0x05,0x02,0xBB"));
    EXPECT_EQ(m_control.property(kMouse, 60), bytes("\x05\x02\xbb", 3));
    // Reading gives two lower-case digits with a prefix whatever the spelling written: 0xBB comes
    // back as 0xbb.
    EXPECT_EQ(f.readPropertyText(kMouseKey, "60", "3"), QStringLiteral("0x05,0x02,0xbb"));
    // A length of zero and a length that is no number both give empty text.
    EXPECT_EQ(f.readPropertyText(kMouseKey, "60", "0"), QString());
    EXPECT_EQ(f.readPropertyText(kMouseKey, "60", "three"), QString());

    // An empty token still counts towards the length and becomes 0, 0x1FF keeps its low byte ff,
    // and zz becomes 0. The five tokens therefore give 01 ff 00 ff 00.
    EXPECT_TRUE(f.writePropertyText(kMouseKey, "61", "1,ff,,0x1FF,zz", "5"));
    EXPECT_EQ(m_control.property(kMouse, 61), bytes("\x01\xff\x00\xff\x00", 5));

    // The 42 bytes not listed are zero, so this also shows that a raw write goes by its length and
    // does not stop at a zero byte.
    const unsigned char raw[45] = {1, 2, 3};
    EXPECT_TRUE(f.writePropertyRaw(kMouseKey, "62", raw, 45));
    EXPECT_EQ(m_control.property(kMouse, 62), QByteArray(reinterpret_cast<const char *>(raw), 45));

    // The full 2048-byte block goes through.
    QStringList tokens;
    for (int i = 0; i < 2048; ++i)
        tokens << QStringLiteral("0x%1").arg(i & 0xff, 2, 16, QLatin1Char('0'));
    EXPECT_TRUE(f.writePropertyHex(kMouseKey, 63, 2048, tokens.join(',')));
    EXPECT_EQ(f.readPropertyText(kMouseKey, "63", "2048"), tokens.join(','));
}

TEST_F(PropertyIoTest, BlockTestsAndClears)
{
    EXPECT_TRUE(f.isPropertyBlockEmpty(kMouseKey, 181, 200));
    // The first byte stays 0 and the second becomes 1, so a test over 200 bytes finds data while a
    // test over 1 byte still reports empty.
    ASSERT_TRUE(f.writePropertyHex(kMouseKey, 181, 2, "0,1"));
    EXPECT_FALSE(f.isPropertyBlockEmpty(kMouseKey, 181, 200));
    EXPECT_TRUE(f.isPropertyBlockEmpty(kMouseKey, 181, 1));
    EXPECT_TRUE(f.clearPropertyBlock(kMouseKey, 181, 200));
    EXPECT_TRUE(f.isPropertyBlockEmpty(kMouseKey, 181, 200));

    EXPECT_TRUE(f.isAddressBlockEmpty(kMouseKey, "0xA00", "200"));
    // The second token ends in the letter O, not a zero. Parsing stops there and keeps 0xEB.
    ASSERT_TRUE(f.writeAddressHex(kMouseKey, "0xA00", "3", "0x01,0xEBO,7"));
    unsigned char mem[3] = {};
    // 2560 is 0xA00 in decimal; the control side takes the address as a number.
    ASSERT_EQ(m_control.readMemory(kMouse, 2560, mem, 3), 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(mem), 3), bytes("\x01\xeb\x07", 3));
    EXPECT_FALSE(f.isAddressBlockEmpty(kMouseKey, "0xA00", "200"));
    EXPECT_TRUE(f.clearAddressBlock(kMouseKey, "0xA00", "200"));
    EXPECT_TRUE(f.isAddressBlockEmpty(kMouseKey, "0xA00", "200"));

    // Addresses stop at the first character that is no hexadecimal digit.
    ASSERT_TRUE(f.writeAddressHex(kMouseKey, "0xEBO", "1", "0x42"));
    // The log shows the parsed address in decimal: 0xEB is 235.
    EXPECT_TRUE(m_control.log().contains("dcWriteAddress " + f.deviceList().value(kMouseKey).value("DevicePath").toString()
                                         + " address=235 length=1"));
}

TEST_F(PropertyIoTest, TokenCountMustMatchTheLength)
{
    // Both directions are refused: three tokens for a length of 4, and below three for a length of
    // 2.
    EXPECT_FALSE(f.writePropertyHex(kMouseKey, 60, 4, "0x01,0x02,0x03"));
    EXPECT_FALSE(f.writePropertyText(kMouseKey, "60", "0x01,0x02,0x03", "4"));
    EXPECT_FALSE(f.writeAddressHex(kMouseKey, "0x10", "2", "1,2,3"));
    EXPECT_EQ(m_control.log(), QStringList());
}

// Nothing a page sends can reach past the block or into another property.
TEST_F(PropertyIoTest, OutOfRangeValuesFailWithoutACall)
{
    // One token more than the 2048-byte block holds, with a matching length, so the block limit
    // and not the token count has to refuse it.
    const QString tooMany = QStringList(QVector<QString>(2049, "0x01").toList()).join(',');
    const unsigned char raw[4] = {1, 2, 3, 4};
    struct Case
    {
        const char *name;
        std::function<bool()> call;
    };
    // An index has to fit one byte: 300 cut to a byte would be 300 - 256 = 44, a different
    // property. The lambdas capture by reference, so they must run while f, raw and tooMany exist.
    const Case cases[] = {
        {"index 300 would reach property 44", [&] { return f.writePropertyHex(kMouseKey, 300, 1, "1"); }},
        {"negative index", [&] { return f.writePropertyHex(kMouseKey, -1, 1, "1"); }},
        {"index text 300", [&] { return f.writePropertyText(kMouseKey, "300", "1", "1"); }},
        {"index text not a number", [&] { return f.writePropertyText(kMouseKey, "4x", "1", "1"); }},
        {"raw index 256", [&] { return f.writePropertyRaw(kMouseKey, "256", raw, 4); }},
        {"raw length above the block", [&] { return f.writePropertyRaw(kMouseKey, "60", raw, 2049); }},
        {"raw negative length", [&] { return f.writePropertyRaw(kMouseKey, "60", raw, -4); }},
        {"raw without bytes", [&] { return f.writePropertyRaw(kMouseKey, "60", nullptr, 4); }},
        {"2049 tokens", [&] { return f.writePropertyHex(kMouseKey, 60, 2049, tooMany); }},
        {"2049 tokens as text", [&] { return f.writePropertyText(kMouseKey, "60", tooMany, "2049"); }},
        {"2049 tokens to memory", [&] { return f.writeAddressHex(kMouseKey, "0", "2049", tooMany); }},
        {"clear past the block", [&] { return f.clearPropertyBlock(kMouseKey, 60, 4096); }},
        {"clear index 256", [&] { return f.clearPropertyBlock(kMouseKey, 256, 1); }},
        {"clear memory past the block", [&] { return f.clearAddressBlock(kMouseKey, "0", "2049"); }},
        {"negative address", [&] { return f.writeAddressHex(kMouseKey, "-10", "1", "1"); }},
        {"address beyond int", [&] { return f.writeAddressHex(kMouseKey, "0x1FFFFFFFF", "1", "1"); }},
        {"read past the block counts as not empty", [&] { return f.isPropertyBlockEmpty(kMouseKey, 60, 2049); }},
        {"read index 256 counts as not empty", [&] { return f.isPropertyBlockEmpty(kMouseKey, 256, 1); }},
        {"memory read past the block counts as not empty", [&] { return f.isAddressBlockEmpty(kMouseKey, "0", "5000"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // False suits the emptiness tests too: a block that cannot be read must not be reported as
        // empty.
        EXPECT_FALSE(c.call());
    }
    EXPECT_EQ(f.readPropertyText(kMouseKey, "300", "1"), QString());
    EXPECT_EQ(f.readPropertyText(kMouseKey, "60", "2049"), QString());
    EXPECT_EQ(f.readPropertyText(kMouseKey, "60", "-1"), QString());
    EXPECT_EQ(m_control.log(), QStringList());
    EXPECT_EQ(m_control.property(kMouse, 44).size(), 10); // untouched
}

TEST_F(PropertyIoTest, AbsentKeysStopOrGoOnWithAnEmptyPath)
{
    const unsigned char raw[1] = {1};
    unsigned char report[1024] = {};
    EXPECT_FALSE(f.resetDevice("NOPE"));
    EXPECT_FALSE(f.writePropertyText("NOPE", "60", "1", "1"));
    EXPECT_FALSE(f.writePropertyRaw("NOPE", "60", raw, 1));
    EXPECT_FALSE(f.notifyRgb("NOPE", report));
    EXPECT_EQ(m_control.log(), QStringList());

    // These two calls do not stop at an unknown key. The read still yields zeros of the requested
    // length, while the write reports failure.
    EXPECT_EQ(f.readPropertyText("NOPE", "48", "2"), QStringLiteral("0x00,0x00"));
    EXPECT_FALSE(f.writePropertyHex("NOPE", 60, 1, "1"));
    // The double space in each entry is where the empty device path stands.
    EXPECT_EQ(m_control.log(), (QStringList{"dcReadProperty  index=48 length=2", "dcWriteProperty  index=60 length=1"}));
}

TEST_F(PropertyIoTest, DpiReadBack)
{
    struct Case
    {
        QString level;
        QByteArray json;
    };
    // X comes from the second byte and Y from the fourth, in steps of 50: 8 gives 400 and 16 gives
    // 800.
    unsigned char level7[8] = {0, 8, 0, 16, 0, 0, 0, 0};
    ASSERT_EQ(m_control.setProperty(kMouse, 7, level7, 8), 1);
    const Case cases[] = {
        {"0", R"({"DpiXVal":"400","DpiYVal":"400"})"},
        {"3", R"({"DpiXVal":"3200","DpiYVal":"3200"})"},
        {"7", R"({"DpiXVal":"400","DpiYVal":"800"})"},
        {"300", R"({"DpiXVal":"0","DpiYVal":"0"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level.toStdString());
        EXPECT_EQ(f.readDpi(kMouseKey, c.level), c.json);
    }
    const QStringList log = m_control.log();
    // Log positions follow the order of the cases, so a new case placed earlier shifts them. Level
    // 3 reads property 53, but level 7 reads property 7.
    EXPECT_TRUE(log.at(1).endsWith("index=53 length=8"));
    EXPECT_TRUE(log.at(2).endsWith("index=7 length=8"));
    EXPECT_EQ(log.size(), 3); // property 300 is never read
}

TEST_F(PropertyIoTest, ResetRestoresTheDefaults)
{
    // Moves the value away from its default of 1, so that the read after the reset proves
    // something.
    ASSERT_TRUE(f.writePropertyHex(kMouseKey, 48, 1, "0x04"));
    EXPECT_TRUE(f.resetDevice(kMouseKey));
    // Checked before the next read, which would add its own log entry.
    EXPECT_TRUE(m_control.log().last().endsWith(" a=2 b=0"));
    EXPECT_EQ(f.readPropertyText(kMouseKey, "48", "1"), QStringLiteral("0x01"));
    m_control.injectFailure("Reset", 1);
    EXPECT_FALSE(f.resetDevice(kMouseKey));
}

TEST_F(PropertyIoTest, LightingReportReachesTheDevice)
{
    unsigned char report[1024];
    for (int i = 0; i < 1024; ++i)
        report[i] = static_cast<unsigned char>(i * 3);
    EXPECT_TRUE(f.notifyRgb(kKeyboardKey, report));
    unsigned char back[1024] = {};
    ASSERT_EQ(m_control.lastRgb(kKeyboard, back), 1024);
    EXPECT_EQ(std::memcmp(report, back, 1024), 0);
    EXPECT_TRUE(m_control.log().last().endsWith("length=1024"));
}

TEST_F(PropertyIoTest, ConcurrentHandlersShareTheLibrarySafely)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own object but shares the one loaded library. Each also writes a
            // property of its own, 100 + t, so the final values do not depend on timing.
            DeviceFunctions own;
            for (int i = 0; i < 200; ++i)
                own.writePropertyHex(kMouseKey, 100 + t, 2, QStringLiteral("%1,%2").arg(t).arg(i & 0xff, 0, 16));
        });
    }
    for (std::thread &th : threads)
        th.join();
    // Read only after all threads are joined. The last round has i = 199, which is 0xc7.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(f.readPropertyText(kMouseKey, QString::number(100 + t), "2"),
                  QStringLiteral("0x%1,0xc7").arg(t, 2, 10, QLatin1Char('0')));
}

TEST(TokenHelpersTest, Formats)
{
    EXPECT_EQ(DeviceFunctions::hexTokenToDecimal("0x1f"), QStringLiteral("31"));
    EXPECT_EQ(DeviceFunctions::hexTokenToDecimal("ff"), QStringLiteral("255"));
    // Unlike the write path, which keeps 0xEB from this token, this helper turns the whole token
    // into 0.
    EXPECT_EQ(DeviceFunctions::hexTokenToDecimal("0xEBO"), QStringLiteral("0"));
    // The empty token is skipped, so 0x08 and 0x10 are still the second and fourth values.
    EXPECT_EQ(DeviceFunctions::parseDpiValues("0x01,0x08,,0x00,0x10"), (QStringList{"400", "800"}));
    // The fourth to sixth tokens are joined as hexadecimal without padding, so 0x00 adds a single
    // 0: 0, 80, ff gives 080ff. The other values become decimal, and the tenth token is left out.
    EXPECT_EQ(DeviceFunctions::formatLightValue("0x01,0x02,0x03,0x00,0x80,0xff,0x04,0x05,0x06,0x00"),
              QStringLiteral("1,2,3,080ff,4,5,6"));
    EXPECT_EQ(DeviceFunctions::formatSoundValue("0x01,0x00,0x09"), QStringLiteral("1,0"));
    // Empty input still gives a complete pair of zeros.
    EXPECT_EQ(DeviceFunctions::formatJitterValue(""), QStringLiteral("0,0"));
}

} // namespace
