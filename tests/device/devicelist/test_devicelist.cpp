// The device list as built from the table the emulated library fills.
#include "emulatorfixture.h"

#include "device/devicetable.h"

namespace {

// The lowercase vid_ and pid_ pair in this path would give the key 258A0049, so a case that
// combines it with a version text shows which of the two sources was used.
const QString kPathA = QStringLiteral("\\\\?\\hid#vid_258a&pid_0049&mi_01#7&1a&0&0004#{4d1e55b2}");

class DeviceListTest : public EmulatorTest
{
};

TEST_F(DeviceListTest, DefaultDevicesAreListedUnderTheirVersionText)
{
    DeviceFunctions f;
    const DeviceList list = f.deviceList();
    // The comparison covers order as well as content, and a mismatch ends the test here, before
    // the lookup below can work on a missing entry.
    ASSERT_EQ(list.keys(), (QStringList{kKeyboardKey, kMouseKey}));
    const DeviceInfo mouse = list.value(kMouseKey);
    EXPECT_EQ(mouse.value("Version").toString(), kMouseKey);
    EXPECT_EQ(mouse.value("Sn").toString(), QStringLiteral("M6B00067890"));
    EXPECT_EQ(mouse.value("Mask").toString(), QStringLiteral("01"));
    EXPECT_EQ(mouse.value("LastVersionNum").toString(), QStringLiteral("01"));
    EXPECT_TRUE(mouse.value("DevicePath").toString().contains(QStringLiteral("vid_258a&pid_0036")));
    EXPECT_TRUE(mouse.value("DeviceId").toString().startsWith(QStringLiteral("HID\\VID_258A&PID_0036")));
    EXPECT_EQ(m_control.callCount("dcDevices"), 1);
}

TEST_F(DeviceListTest, KeysComeFromTheVersionTextOrThePath)
{
    struct Case
    {
        const char *name;
        QString version;
        QString path;
        QString key; // empty: left out
    };
    // Without a version text the key is made of the digits after vid_ and pid_, uppercased and
    // joined: vid_1234&pid_abcd gives 1234ABCD. The markers match only in lower case, a later pair
    // replaces an earlier one, and & or # ends the digits. The exclusions hold for a key from
    // either source, as the row with 258A0016 as version text shows.
    const Case cases[] = {
        {"version text wins over the path", "KB1", kPathA, "KB1"},
        {"path fallback", "", "\\\\?\\hid#vid_258a&pid_0049&mi_01#x", "258A0049"},
        {"fallback ended by number sign", "", "\\\\?\\hid#vid_1234&pid_abcd#x", "1234ABCD"},
        {"second pair wins", "", "vid_1111&pid_2222&x&vid_3333&pid_4444#", "33334444"},
        {"capital VID gives no key", "", "\\\\?\\HID#VID_258A&PID_0049#x", ""},
        {"no path and no version", "", "", ""},
        {"excluded 0013 before ampersand", "", "hid#vid_258a&pid_0013&mi_00", ""},
        {"excluded 0013 before number sign", "", "hid#vid_258a&pid_0013#7", ""},
        {"excluded 0012", "", "hid#vid_258a&pid_0012&mi_00", ""},
        {"excluded 0016", "", "hid#vid_258a&pid_0016&mi_00", ""},
        {"excluded key as version text", "258A0016", kPathA, ""},
        {"version text filling all 14 bytes", "ABCDEFGHIJKLMN", kPathA, "ABCDEFGHIJKLMN"},
        {"version text longer than its field is cut", "ABCDEFGHIJKLMNOP", kPathA, "ABCDEFGHIJKLMN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setDevices(QJsonArray{device(c.version, c.path)});
        DeviceFunctions f;
        const DeviceList list = f.deviceList();
        if (c.key.isEmpty()) {
            EXPECT_TRUE(list.isEmpty()) << list.keys().join(',').toStdString();
        } else {
            ASSERT_EQ(list.keys(), QStringList{c.key});
            // In the fallback cases the device's own version text is empty, yet Version must carry
            // the key derived from the path.
            EXPECT_EQ(list.value(c.key).value("Version").toString(), c.key);
            EXPECT_EQ(list.value(c.key).value("DevicePath").toString(), c.path);
        }
    }
}

TEST_F(DeviceListTest, DuplicateKeysKeepTheLaterEntry)
{
    QJsonObject second = device("SAME", "path-two", "ID-TWO");
    // The unrelated device between the two shows that replacement does not depend on the
    // duplicates being neighbours. Three entries end as two keys.
    setDevices(QJsonArray{device("SAME", "path-one", "ID-ONE"), device("OTHER", "path-x"), second});
    DeviceFunctions f;
    const DeviceList list = f.deviceList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.value("SAME").value("DeviceId").toString(), QStringLiteral("ID-TWO"));
    EXPECT_EQ(list.value("SAME").value("DevicePath").toString(), QStringLiteral("path-two"));
}

TEST_F(DeviceListTest, CountAboveTwentyReadsTwentyEntries)
{
    QJsonArray devices;
    for (int i = 0; i < 20; ++i)
        devices.append(device(QStringLiteral("DEV%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("p%1").arg(i)));
    // The reported count is set apart from the number of devices. 300 does not fit in one byte, so
    // both bytes of the count field take part.
    setDevices(devices, 300);
    DeviceFunctions f;
    const DeviceTable table = f.getDevices();
    EXPECT_EQ(table.count(), 300);
    // The table has room for 20 entries; reading by the raw count would run past its end.
    EXPECT_EQ(table.entryCount(), 20);
    const DeviceList list = f.deviceList();
    EXPECT_EQ(list.size(), 20);
    EXPECT_TRUE(list.contains("DEV19"));
}

TEST_F(DeviceListTest, EntriesBeyondTheCountAreNotRead)
{
    // Both slots are filled, but the count of 1 must hide the second.
    setDevices(QJsonArray{device("A1", "pa"), device("B1", "pb")}, 1);
    DeviceFunctions f;
    EXPECT_EQ(f.deviceList().keys(), QStringList{"A1"});
}

TEST_F(DeviceListTest, EveryMemberIsAStringAlsoWhenEmpty)
{
    QJsonObject d{{"version", "KEY"}, {"path", ""}, {"id", ""}};
    setDevices(QJsonArray{d});
    DeviceFunctions f;
    const DeviceInfo info = f.deviceList().value("KEY");
    const QStringList members{"DeviceId", "DevicePath", "Sn", "Mask", "LastVersionNum", "Version"};
    // An equal size together with the string checks below rules out additional members.
    EXPECT_EQ(info.keys().size(), members.size());
    for (const QString &m : members) {
        ASSERT_TRUE(info.value(m).isString()) << m.toStdString();
    }
    EXPECT_EQ(info.value("LastVersionNum").toString(), QString());
}

TEST_F(DeviceListTest, TableLayoutAsTheLibraryFillsIt)
{
    QJsonObject d = device("VER", "\\\\?\\hid#vid_258a&pid_00ff");
    d.insert("identity", "Identity Text");
    d.insert("vid", 0x258a);
    d.insert("pid", 0xff);
    setDevices(QJsonArray{device("FIRST", "p0"), d});
    DeviceFunctions f;
    const QByteArray raw = f.getDevices().toByteArray();
    // Two bytes of count, then 20 entries of 2105 bytes: 2 + 20 * 2105 = 42102.
    ASSERT_EQ(raw.size(), 42102);
    const char *e1 = raw.constData() + 2 + 2105;
    EXPECT_EQ(QByteArray(e1), QByteArray("Identity Text"));
    EXPECT_EQ(QByteArray(e1 + 40), QByteArray("VER"));
    EXPECT_EQ(QByteArray(e1 + 55, 2), QByteArray("07"));
    // The low byte comes first: 0x8A at offset 73 and 0x25 at 74 make 0x258A.
    EXPECT_EQ(uchar(e1[73]) | (uchar(e1[74]) << 8), 0x258a);
    EXPECT_EQ(uchar(e1[77]), 0xff);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const ushort *>(e1 + 1085)), QStringLiteral("\\\\?\\hid#vid_258a&pid_00ff"));
    // Reading the same bytes back through the class checks its offsets against the literal ones
    // above.
    const DeviceTable table(raw);
    EXPECT_EQ(table.identity(1), QStringLiteral("Identity Text"));
    EXPECT_EQ(table.number(1, DeviceTable::VendorIdOffset), 0x258au);
}

TEST_F(DeviceListTest, WidePathFillingAll255UnitsIsTakenWhole)
{
    // The 11 leading characters and 300 x make 311, cut to the 255 units of the field. That leaves
    // 244 x, and as no & or # follows pid_, the key runs to the end of the path: 12 and then 244
    // X.
    const QString longPath = QStringLiteral("vid_1&pid_2") + QString(300, QLatin1Char('x'));
    setDevices(QJsonArray{device("", longPath)});
    DeviceFunctions f;
    const DeviceList list = f.deviceList();
    ASSERT_EQ(list.keys(), QStringList{QStringLiteral("12") + QString(244, QLatin1Char('X'))});
    EXPECT_EQ(list.first().value("DevicePath").toString().size(), 255);
}

TEST(DeviceTableTest, ZeroTableListsNothing)
{
    // Needs no emulator: a table made without data must give an empty list, not entries with empty
    // keys.
    EXPECT_TRUE(deviceListFromTable(DeviceTable()).isEmpty());
}

} // namespace
