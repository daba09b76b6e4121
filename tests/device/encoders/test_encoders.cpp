// Key-function records and macros stored on the emulated devices.
#include "devicedatafixture.h"

namespace {

class EncodersTest : public DeviceDataTest
{
protected:
    // Sets up an encoder call the way a configuration write does.
    void use(const QString &version, const QString &deviceKey, bool blockStorage = false)
    {
        ASSERT_TRUE(h().selectDriverDefinition(version == "K3.0" ? QStringLiteral("K2.0") : version));
        setCurrentDriverVersion(version);
        h().setCurrentDeviceKey(deviceKey);
        h().setBlockStorageMode(blockStorage);
    }
};

TEST_F(EncodersTest, FunctionRecords)
{
    struct Case
    {
        const char *version;
        bool block;
        const char *type, *value, *record;
    };
    const Case cases[] = {
        {"K1.0", false, "MouseFunction", "LeftClick", "0x01,0x01,0x00,0x00"},
        {"K2.0", true, "MouseFunction", "ScrollUp", "0x01,0x11,0x00,0x00"},
        {"K1.0", false, "MouseFunction", "", ""},
        {"K1.0", false, "Keyboard", "Ctrl+Shift+A", "0x02,3,04,0x00"},
        {"K1.0", false, "Keyboard", "A", "0x02,0x00,04,0x00"},
        {"K1.0", false, "Keyborad", "A+B", "0x02,04,05,0x00"},
        {"K1.0", false, "HotKey", "Ctrl", "0x02,0x00,E0,0x00"},
        {"K1.0", false, "Keyboard", "Ctrl", "0x02,0x00,1,0x00"},
        {"K1.0", false, "HotKey", "Ctrl+Alt+Win+Shift", "0x02,0x00,f,0x00"},
        {"K1.0", false, "Keyboard", "Shift+Win+A", "0x02,a,04,0x00"},
        {"K1.0", false, "Keyboard", "A+B+C+D", "0x02,04,05,06"},
        {"K1.0", false, "GKey", "A|10|255", "0x05,04,a,ff"},
        {"K1.0", false, "LightMode", "10", "a"},
        {"K1.0", false, "LightMode", "12", "c"},
        {"K1.0", false, "LightRGB", "ff8000", "ff,80,00"},
        {"K1.0", false, "Lights", "3", "3"},
        {"M1.0", false, "MultiMedia", "0x03,0x00,0xCD,0x00", "0x03,0x00,0xCD,0x00"},
        {"K2.0", true, "MultiMedia", "0x03,0x00,0xCD,0x00", "0x03,0x00,0xCD,0x00"},
        {"K2.0", true, "MultiMedia", "03cd00", "03,cd,00"},
        {"M1.0", false, "MultiMedia", "03cd00", "03cd00"},
        {"M1.0", false, "DPI", "2|1600|3200|ff8000", "2,20,0x00,40,0x00,ff,80,00"},
        {"M1.0", false, "DPI", "1|800|1600", "1,10,0x00,10,0x00,FF,FF,FF"},
        {"M1.0", false, "DPI", "3|16000|12800|00ff00", "3,40,1,00,1,00,ff,00"},
        {"M1.0", false, "DPI", "2|800|1600|fff", "2,10,0x00,20,0x00,FF,FF,FF"},
        {"M1.0", false, "Mouse", "LeftClick", ""},
        {"M1.0", false, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.type + " " + c.value);
        use(QLatin1String(c.version), kKeyboardKey, c.block);
        EXPECT_EQ(h().encodeKeyFunction(QLatin1String(c.type), QLatin1String(c.value), "1"), QLatin1String(c.record));
        EXPECT_FALSE(h().encodeFailed());
    }
    EXPECT_EQ(m_control.log(), QStringList()); // none of them touches the device
}

// A key the definition does not know is no key: the function fails instead
// of coding it as none, and a macro naming one is stored nowhere.
TEST_F(EncodersTest, FunctionsNamingUnknownKeysFail)
{
    const struct
    {
        const char *version, *type, *value;
    } cases[] = {
        {"K1.0", "Keyboard", "Foo+Bar"},    {"M1.0", "Keyboard", "Ctrl+NoSuchKey"}, {"K1.0", "Keyborad", "a"},
        {"K2.0", "HotKey", "Foo"},          {"K1.0", "HotKey", "Ctrl+Foo"},         {"K1.0", "GKey", "Foo|10|255"},
        {"K1.0", "Keyboard", "left ctrl+A"}, {"K1.0", "MouseFunction", "Foo"},      {"M2.0", "MouseFunction", "Foo"},
        {"K1.0", "Macro", "按下(Foo)弹起(Foo)"}, {"M1.0", "Macro", "按下(A)按下(Foo)"}, {"K1.0", "Macro", "弹起()"},
        // This definition has no code for the mouse buttons.
        {"K2.0", "Macro", "按下(左键)弹起(左键)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.type + " " + c.value);
        use(QLatin1String(c.version), kKeyboardKey, QLatin1String(c.version) == QLatin1String("K2.0"));
        EXPECT_EQ(h().encodeKeyFunction(QLatin1String(c.type), QString::fromUtf8(c.value), "1"), QString());
        EXPECT_TRUE(h().encodeFailed());
    }
    EXPECT_EQ(m_control.log(), QStringList());
}

TEST_F(EncodersTest, DpiValueTokens)
{
    EXPECT_EQ(device_data_handler::dpiValueTokens(255), QStringList({"ff", "0x00"}));
    EXPECT_EQ(device_data_handler::dpiValueTokens(320), QStringList({"40", "1"}));
    EXPECT_EQ(device_data_handler::padTokens({"1"}, 3), QStringList({"1", "0x00", "0x00"}));
    EXPECT_EQ(device_data_handler::padTokens({"1", "2"}, 1), QStringList({"1", "2"}));
}

TEST_F(EncodersTest, MacroStepsAndTheirStore)
{
    struct Case
    {
        const char *version, *deviceKey, *macro, *count;
        QByteArray data; // the stored macro, before its padding
        int device, address;
        const char *record;
    };
    const Case cases[] = {
        {"K1.0", "KB2101V105", "按下(A)弹起(A)", "1", bytes({0x84, 4, 0, 4, 4, 0, 7, 1, 0}), kKeyboard, 0x1250,
         "0x04,0,0,9"},
        {"M2.0", "MS3302V103", "按下(A)弹起(A)", "1", bytes({0x84, 4, 0, 4, 4, 0}), kMouse, 0xA00, "0x04,0,0,6"},
        {"M1.0", "MS3302V103", " 延迟 ( 300 ) ", "2", bytes({6, 0x2c, 1, 7, 2, 0}), kMouse, 0xA00, "0x04,0,0,6"},
        {"M1.0", "MS3302V103", "按下(左键)弹起(左键)", "1", bytes({0x81, 0x81, 0, 1, 0x81, 0, 7, 1, 0}), kMouse,
         0xA00, "0x04,0,0,9"},
        {"K1.0", "KB2101V105", "按下(右键)弹起(右键)", "1", bytes({0x81, 0x82, 0, 1, 0x82, 0, 7, 1, 0}), kKeyboard,
         0x1250, "0x04,0,0,9"},
        {"K1.0", "KB2101V105", "滚轮(下滚)滚轮(上滚)", "1", bytes({3, 0xff, 0, 3, 1, 0, 7, 1, 0}), kKeyboard,
         0x1250, "0x04,0,0,9"},
        // Modifiers inside a macro press their keys.
        {"K1.0", "KB2101V105", "按下(Ctrl)按下(Win)", "16", bytes({0x84, 0xe0, 0, 0x84, 0xe3, 0, 7, 0x10, 0}),
         kKeyboard, 0x1250, "0x04,0,0,9"},
        // Items without a step word, or with one the macro has no step for, are dropped.
        {"K1.0", "KB2101V105", "(A)跳(A)按下(A)", "1", bytes({0x84, 4, 0, 7, 1, 0}), kKeyboard, 0x1250,
         "0x04,0,0,6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.macro);
        freshDevices();
        use(QLatin1String(c.version), QLatin1String(c.deviceKey));
        EXPECT_EQ(h().encodeKeyFunction("Macro", QString::fromUtf8(c.macro), QLatin1String(c.count)),
                  QLatin1String(c.record));
        EXPECT_FALSE(h().encodeFailed());
        QByteArray want = c.data;
        want.append(QByteArray(200 - want.size(), 0));
        EXPECT_EQ(memory(c.device, c.address, 200), want);
    }
}

TEST_F(EncodersTest, MacrosWithoutStepsStoreNothing)
{
    use("K2.0", kKeyboardKey, true);
    EXPECT_EQ(h().encodeKeyFunction("Macro", "", "1"), QString());
    EXPECT_EQ(h().encodeKeyFunction("Macro", "跳(A)", "1"), QString());
    EXPECT_FALSE(h().encodeFailed());
    EXPECT_EQ(m_control.log(), QStringList());
}

// Slot 6 lives at 0xEB as stored ("0xEBO"), slot 7 at 0xE78, inside slot 5's
// bytes: a slot is free only while no slot sharing bytes with it holds anything.
TEST_F(EncodersTest, EachMacroTakesTheNextFreeSlot)
{
    use("M1.0", kMouseKey);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 8})
        EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)", "1"), QStringLiteral("0x04,0,%1,6").arg(i, 0, 16));
    EXPECT_EQ(memory(kMouse, 0xEB, 6), bytes({0x84, 4, 0, 7, 1, 0}));
    EXPECT_EQ(memory(kMouse, 0xE78, 200), QByteArray(200, 0));
    EXPECT_EQ(memory(kMouse, 0xA00 + 8 * 0xC8, 6), bytes({0x84, 4, 0, 7, 1, 0}));
}

TEST_F(EncodersTest, PropertyBlockStoreTakesTheFirstEmptyBlock)
{
    use("K2.0", kKeyboardKey, true);
    const QByteArray other = padded({0x84, 5, 0, 7, 1, 0}, 200);
    m_control.setPropertyBytes(kKeyboard, 200, other);

    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)弹起(A)", "1"), "0x04,b5,9,0x00");
    EXPECT_EQ(m_control.property(kKeyboard, 181), padded({0x84, 4, 0, 4, 4, 0, 7, 1, 0}, 200));
    // The macro another key points to is kept.
    EXPECT_EQ(m_control.property(kKeyboard, 200), other);
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(B)", "1"), "0x04,b6,6,0x00");
}

// A full store gives back the places no key's record points to; while every
// place is pointed to, the macro is refused and nothing is touched.
TEST_F(EncodersTest, FullStoresKeepEveryMacroAKeyPointsTo)
{
    // K1.0: ten slots, each named by a key's record ("0x04,0,slot,count").
    use("K1.0", kKeyboardKey);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(h().encodeKeyFunction("Macro", QStringLiteral("按下(%1)").arg(QChar('A' + i)), "1"),
                  QStringLiteral("0x04,0,%1,6").arg(i, 0, 16));
        m_control.setPropertyBytes(kKeyboard, 44 + i, bytes({4, 0, i, 6}));
    }
    m_control.clearLog();
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(Z)", "1"), QString());
    EXPECT_TRUE(h().encodeFailed());
    EXPECT_EQ(m_control.callCount("dcWriteAddress"), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(memory(kKeyboard, 0x1250 + 0xC8 * i, 3), bytes({0x84, 4 + i, 0}));

    // The key of slot 3 takes another function: its slot is the one given back.
    m_control.setPropertyBytes(kKeyboard, 47, bytes({1, 1, 0, 0}));
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(Z)", "1"), "0x04,0,3,6");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(memory(kKeyboard, 0x1250 + 0xC8 * i, 3), bytes({0x84, i == 3 ? 0x1d : 4 + i, 0}));

    // Full again: the key being written replaces its own macro in place.
    m_control.setPropertyBytes(kKeyboard, 47, bytes({4, 0, 3, 6}));
    h().setKeyIndex(50);
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(Y)", "1"), "0x04,0,6,6");
    EXPECT_EQ(memory(kKeyboard, 0x1250 + 0xC8 * 6, 3), bytes({0x84, 0x1c, 0}));
    h().setKeyIndex(-1);

    // K2.0: twenty blocks, named by records of every shape: a generic record,
    // a raw key record (behind seven bytes) and a key record behind its play header.
    use("K2.0", kKeyboardKey, true);
    for (int j = 181; j <= 200; ++j) {
        m_control.setPropertyBytes(kKeyboard, j, padded({0x84, j - 176, 0}, 200));
        const int key = 61 + (j - 181);
        const QByteArray records[] = {bytes({4, j, 3, 0}), padded({0, 0, 1, 0, 0, 1, 0, 4, j, 3, 0}, 45),
                                      bytes({1, 0x12, 3, 0x2c, 1, 0, 0xff, 0x80, 0, 0, 0, 4, j, 3, 0})};
        m_control.setPropertyBytes(kKeyboard, key, records[j % 3]);
    }
    m_control.clearLog();
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)", "1"), QString());
    EXPECT_TRUE(h().encodeFailed());
    EXPECT_EQ(m_control.callCount("dcWriteProperty"), 0);
    m_control.setPropertyBytes(kKeyboard, 61 + (190 - 181), bytes({1, 1, 0, 0}));
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)", "1"), "0x04,be,6,0x00");
    for (int j = 181; j <= 200; ++j)
        EXPECT_EQ(m_control.property(kKeyboard, j).left(3), bytes({0x84, j == 190 ? 4 : j - 176, 0}));
}

// The mouse slots that share bytes: slot 5 with 7, and 6, 10, 14, 20 and 24
// with each other (only 6 and 24 apart). Giving back a slot never clears the
// bytes of one a key points to.
TEST_F(EncodersTest, SlotsSharingBytesNeverClearAMacroAKeyPointsTo)
{
    use("M1.0", kMouseKey);
    const QString longMacro = QString(QStringLiteral("按下(B)")).repeated(60);
    QList<int> taken;
    for (;;) {
        const QString record = h().encodeKeyFunction("Macro", longMacro, "1");
        if (record.isEmpty())
            break;
        const int slot = record.section(',', 2, 2).toInt(nullptr, 16);
        taken << slot;
        ASSERT_LE(taken.size(), 30);
        m_control.setPropertyBytes(kMouse, 61 + taken.size() - 1, bytes({4, 0, slot, 0xb7}));
    }
    EXPECT_TRUE(h().encodeFailed());
    EXPECT_EQ(taken.size(), 26);
    for (int slot : {7, 10, 14, 20})
        EXPECT_FALSE(taken.contains(slot)) << slot;

    // The key of slot 6 lets go of it; slot 24's key keeps its macro.
    const int key6 = 61 + taken.indexOf(6);
    m_control.setPropertyBytes(kMouse, key6, bytes({1, 1, 0, 0}));
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(C)", "1"), "0x04,0,6,6");
    const QByteArray slot24 = memory(kMouse, 0x1CC, 200);
    EXPECT_EQ(slot24.left(3), bytes({0x84, 5, 0}));
    EXPECT_EQ(slot24.mid(180, 3), bytes({0x07, 1, 0}));
}

TEST_F(EncodersTest, AFailedStoreFailsTheMacro)
{
    use("M1.0", kMouseKey);
    m_control.injectFailure("dcWriteAddress", -1);
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)", "1"), QString());
    EXPECT_TRUE(h().encodeFailed());
    EXPECT_EQ(m_control.callCount("dcWriteAddress"), 30); // every slot tried once
    m_control.injectFailure("dcWriteAddress", 0);

    // One failed slot: the next one takes the macro.
    m_control.injectFailure("dcWriteAddress", 1);
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)", "1"), "0x04,0,1,6");

    use("K2.0", kKeyboardKey, true);
    m_control.injectFailure("dcWriteProperty", 1);
    EXPECT_EQ(h().encodeKeyFunction("Macro", "按下(A)", "1"), QString());
    EXPECT_TRUE(h().encodeFailed());
}

// 65 steps and the end step fill the 200 bytes; one step more does not fit.
TEST_F(EncodersTest, MacroLongerThanItsBufferIsRefused)
{
    use("K1.0", kKeyboardKey);
    const QString fits = QString(QStringLiteral("按下(A)")).repeated(65);
    EXPECT_EQ(h().encodeKeyFunction("Macro", fits, "1"), "0x04,0,0,c6");
    EXPECT_EQ(memory(kKeyboard, 0x1250 + 192, 6), bytes({0x84, 4, 0, 7, 1, 0}));

    m_control.clearLog();
    EXPECT_EQ(h().encodeKeyFunction("Macro", fits + QStringLiteral("按下(A)"), "1"), QString());
    EXPECT_TRUE(h().encodeFailed());
    EXPECT_EQ(m_control.log(), QStringList());

    use("M2.0", kMouseKey); // no end step: 66 steps fit
    EXPECT_EQ(h().encodeKeyFunction("Macro", fits + QStringLiteral("按下(A)"), "1"), "0x04,0,0,c6");
}

} // namespace
