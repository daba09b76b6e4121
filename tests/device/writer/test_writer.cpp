// Configuration writes as the pages make them: a profile in the file cache,
// then "WriteDevice" with the setting; checked are the bytes that reach the
// emulated device.
#include "devicedatafixture.h"

namespace {

using Play = QMap<QString, QString>;

// One write and the bytes the property holds afterwards.
struct Expect
{
    // All six are texts because the page sends texts. The index does double duty: it goes into the
    // write as it stands and, turned into a number, picks the property to read back.
    const char *index, *task, *type, *count, *delay, *manner;
    QByteArray bytes;
};

// Joins the two ends of a write: m_files is the file cache where the writer looks for profiles,
// and m_control is the emulated device that keeps the bytes and logs the calls. A test has to fill
// the first before it writes, or the write fails for want of a profile.
class WriterTest : public DeviceDataTest
{
protected:
    // With the default path a second call replaces the first profile, so one test can change a
    // key's function between two writes.
    void setProfile(const ProfileText &profile, const QString &path = QStringLiteral("/app/profile/device.xml"))
    {
        m_files.insert(path, profile.text());
    }

    // Hands back the writer's own verdict, so a refusal can be checked apart from what the device
    // holds. Tests that pass an empty task and type expect the function to come from the profile.
    bool write(const QString &key, const QString &driver, const QString &index, const QString &task,
               const QString &type, const QString &count = "1", const QString &delay = "0",
               const QString &manner = "0")
    {
        return h().writeDevice(key, driver, index, task, type, count, delay, manner);
    }

    // Empty for a property that was never written, which is how the tests show that a refused
    // write left nothing behind.
    QByteArray property(int device, int index) const { return m_control.property(device, index); }

    // The cases run in order on one device and nothing is reset between them, so a later macro
    // overwrites the macro block of an earlier one. The whole array is compared, so a record of
    // the wrong length fails too.
    void expectWrites(const QString &key, int device, const QString &driver, const std::vector<Expect> &cases)
    {
        for (const Expect &c : cases) {
            SCOPED_TRACE(c.index);
            EXPECT_TRUE(write(key, driver, c.index, QString::fromUtf8(c.task), c.type, c.count, c.delay, c.manner));
            EXPECT_EQ(property(device, QString(c.index).toInt()), c.bytes);
        }
    }
};

// Generic path: the page's setting is the whole record.
TEST_F(WriterTest, K1KeyboardSettings)
{
    // The profile needs no functions here, only the device key by which it is found; the settings
    // come from the call.
    setProfile(ProfileText(kKeyboardKey));
    // In "Lights" a lone number is decimal and a comma list is hexadecimal: "12" gives 0x0c, while
    // "a" in the list gives 0x0a. Modifiers are bits added together, Ctrl 1 and Shift 2 making 3.
    // An unknown type is no failure; it writes a block of zeros.
    expectWrites(kKeyboardKey, kKeyboard, "K1.0", {
        {"44", "Ctrl+Shift+A", "Keyboard", "1", "0", "0", bytes({2, 3, 4, 0})},
        {"46", "0x03,0x00,0xE9,0x00", "MultiMedia", "1", "0", "0", bytes({3, 0, 0xe9, 0})},
        {"48", "Back", "MouseFunction", "1", "0", "0", bytes({1, 8, 0, 0})},
        {"49", "A|10|255", "GKey", "1", "0", "0", bytes({5, 4, 0xa, 0xff})},
        {"21", "1,2,3,4,5,6,7,8,9,a,b", "Lights", "1", "0", "0", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xa, 0xb})},
        {"45", "12", "Lights", "1", "0", "0", padded({0xc}, 10)},
        {"50", "1|800|1600", "DPI", "1", "0", "0", bytes({1, 0x10, 0, 0x10, 0, 0xff, 0xff, 0xff})},
        {"51", "whatever", "NoSuchType", "1", "0", "0", padded({}, 8)},
        {"52", "按下(A)弹起(A)", "Macro", "3", "0", "0", bytes({4, 0, 0, 9})},
    });
    // Each macro step takes three bytes: 84 04 00 presses A, 04 04 00 releases it, and 07 03 00
    // ends the macro with the play count of 3. Those nine bytes are the 9 in the key's record; the
    // rest of the 200-byte block is zero.
    EXPECT_EQ(memory(kKeyboard, 0x1250, 200), padded({0x84, 4, 0, 4, 4, 0, 7, 3, 0}, 200));
    EXPECT_EQ(currentDriverVersion(), "K1.0");
}

TEST_F(WriterTest, K2KeyboardKeysGetTheirPlayHeader)
{
    // In the header PlayWay 1 and PlayType 2 share the byte 0x12, the count 3 follows, and the
    // delay 300 = 0x012c is stored low byte first as 2c 01.
    const Play macroPlay{{"PlayWay", "1"}, {"PlayType", "2"}, {"PlayCount", "3"}, {"PlayDelay", "300"},
                         {"PlayLight", "ff8000"}};
    setProfile(ProfileText(kKeyboardKey)
                   .function("61", "15", "MouseFunction", "LeftClick")
                   .function("62", "15", "HotKey", "Ctrl+A")
                   .function("63", "15", "MultiMedia", "03cd00")
                   .function("64", "15", "Macro", "按下(A)弹起(A)", macroPlay)
                   .function("65", "15", "NoSuchType", "x")
                   // A lighting key's block comes from the page's value, not from the profile.
                   .lighting("66", "3", "LightRGB", "123456")
                   .lighting("67", "10", "Lights", "7")
                   .lighting("68", "10", "Lights", ""));
    // Property 67 starts out filled, so the zeros expected later prove that an empty page value
    // really writes a cleared block and that the profile's "7" is not used.
    const QByteArray stale(10, char(0x55));
    m_control.setPropertyBytes(kKeyboard, 67, stale);

    // A key without play settings still gets the 11-byte header, with 1 in its first byte. An
    // unknown type or a key missing from the profile gets no header at all, just 15 zeros.
    const QByteArray plain = padded({1}, 11);
    expectWrites(kKeyboardKey, kKeyboard, "K2.0", {
        {"61", "", "", "1", "0", "0", plain + bytes({1, 1, 0, 0})},
        {"62", "", "", "1", "0", "0", plain + bytes({2, 1, 4, 0})},
        {"63", "", "", "1", "0", "0", plain + bytes({3, 0xcd, 0})},
        {"64", "", "", "1", "0", "0",
         bytes({1, 0x12, 3, 0x2c, 1, 0x00 /* "ff8000" as one token */, 0xff, 0x80, 0, 0, 0, 4, 0xb5, 9, 0})},
        {"65", "", "", "1", "0", "0", padded({}, 15)},
        {"66", "ff8000", "", "1", "0", "0", bytes({0xff, 0x80, 0})},
        {"67", "", "", "1", "0", "0", padded({}, 10)},
        {"68", "1,2,3,4,5,6,7,8,9,10", "", "1", "0", "0", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10})},
        {"99", "", "", "1", "0", "0", padded({}, 15)}, // no such key in the profile
    });
    // The macro went to the first property block, ending with the key's play count.
    EXPECT_EQ(property(kKeyboard, 181), padded({0x84, 4, 0, 4, 4, 0, 7, 3, 0}, 200));

    // Index 5 takes the generic path.
    EXPECT_TRUE(write(kKeyboardKey, "K2.0", "5", "3", "LightMode"));
    // One byte, taken from the page's setting; no play header is put before it.
    EXPECT_EQ(property(kKeyboard, 5), bytes({3}));
}

TEST_F(WriterTest, K3KeyboardKeysAreRawRecords)
{
    // Byte 6 of the record is Lod less one: 3 gives 2, 1 gives 0, and 0 wraps to 0xff. Byte 5 is 0
    // for Lod "0" and 1 in the other function records, even when Lod is absent. PlayDelay 513 =
    // 0x0201 is stored as 01 02, and a missing PlayCount counts as 1.
    setProfile(ProfileText(kKeyboardKey)
                   .function("70", "45", "HotKey", "Ctrl+A",
                             {{"PlayWay", "1"}, {"PlayCount", "2"}, {"PlayDelay", "513"}, {"Lod", "3"}})
                   .function("71", "45", "MouseFunction", "LeftClick", {{"Lod", "0"}})
                   .function("72", "45", "Macro", "按下(A)", {{"PlayCount", "2"}, {"Lod", "1"}})
                   .function("73", "45", "NoSuchType", "x")
                   .function("74", "45", "MultiMedia", "03e900")
                   .lighting("75", "1", "LightMode", "3"));
    expectWrites(kKeyboardKey, kKeyboard, "K3.0", {
        {"70", "", "", "", "", "", padded({0, 1, 2, 1, 2, 1, 2, 2, 1, 4, 0}, 45)},
        {"71", "", "", "", "", "", padded({0, 0, 1, 0, 0, 0, 0xff, 1, 1, 0, 0}, 45)},
        {"72", "", "", "", "", "", padded({0, 0, 2, 0, 0, 1, 0, 4, 0xb5, 6, 0}, 45)},
        {"73", "", "", "", "", "", padded({}, 45)},
        {"74", "", "", "", "", "", padded({0, 0, 1, 0, 0, 1, 0xff, 3, 0xe9, 0}, 45)},
        {"75", "12", "", "", "", "", bytes({0xc})},
    });
    // One press and the end step make the 6 bytes named in key 72's record; the 2 in the end step
    // is that key's PlayCount. The 0xb5 in the record is 181, the property that holds the macro.
    EXPECT_EQ(property(kKeyboard, 181), padded({0x84, 4, 0, 7, 2, 0}, 200));
    EXPECT_EQ(currentDriverVersion(), "K3.0");

    // Index 5 is not written on these devices.
    m_control.clearLog();
    // The same call succeeds for "K2.0", so the refusal hangs on the version and not on the
    // arguments.
    EXPECT_FALSE(write(kKeyboardKey, "K3.0", "5", "3", "LightMode"));
    EXPECT_EQ(m_control.callCount("dcWriteProperty"), 0);
}

TEST_F(WriterTest, M1MouseSettings)
{
    setProfile(ProfileText(kMouseKey));
    // Shift 2 and Win 8 add up to 0x0a. Resolutions are stored in steps of 50, low byte first:
    // 1600 / 50 = 0x20 and 3200 / 50 = 0x40. The fourth part of the DPI text fills the last three
    // bytes, which are ff when it is left out, as in the keyboard's case.
    expectWrites(kMouseKey, kMouse, "M1.0", {
        {"61", "DpiUp", "MouseFunction", "1", "0", "0", bytes({1, 0x21, 0, 0})},
        {"62", "Shift+Win+A", "Keyboard", "1", "0", "0", bytes({2, 0xa, 4, 0})},
        {"63", "0x03,0x00,0xB5,0x00", "MultiMedia", "1", "0", "0", bytes({3, 0, 0xb5, 0})},
        {"51", "2|1600|3200|ff8000", "DPI", "1", "0", "0", bytes({2, 0x20, 0, 0x40, 0, 0xff, 0x80, 0})},
        {"42", "1,2,3,4,5,6,7,8,9,0x00", "Lights", "1", "0", "0", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0})},
        {"64", "按下(左键)弹起(左键)", "Macro", "1", "0", "0", bytes({4, 0, 0, 9})},
    });
    // A button step differs from a key step in its low bits, 1 instead of 4; the top bit marks the
    // press in both. So 81 81 00 presses the left button and 01 81 00 releases it.
    EXPECT_EQ(memory(kMouse, 0xA00, 200), padded({0x81, 0x81, 0, 1, 0x81, 0, 7, 1, 0}, 200));
}

TEST_F(WriterTest, M2MouseSettingsCarryThePlayTail)
{
    setProfile(ProfileText(kMouseKey));
    // The tail is manner, count and delay, the delay low byte first: "2", "513", "1" become 01 02
    // 01 02. Only the first three records carry it; the MultiMedia and DPI records stay as they
    // are although the call passes the same play values.
    expectWrites(kMouseKey, kMouse, "M2.0", {
        {"61", "Ctrl+A", "HotKey", "2", "513", "1", bytes({2, 1, 4, 0, 1, 2, 1, 2})},
        {"62", "LeftClick", "MouseFunction", "1", "0", "0", bytes({1, 1, 0, 0, 0, 1, 0, 0})},
        {"63", "按下(A)弹起(A)", "Macro", "3", "256", "2", bytes({4, 0, 0, 6, 2, 3, 0, 1})},
        {"64", "0x03,0x00,0xE2,0x00", "MultiMedia", "2", "513", "1", bytes({3, 0, 0xe2, 0})},
        {"50", "1|800|1600", "DPI", "2", "513", "1", bytes({1, 0x10, 0, 0x10, 0, 0xff, 0xff, 0xff})},
    });
    // The play count travels in the key's tail here, so the stored macro is just its two steps,
    // and the record gives the length as 6 and not 9.
    EXPECT_EQ(memory(kMouse, 0xA00, 200), padded({0x84, 4, 0, 4, 4, 0}, 200)); // no end step
}

TEST_F(WriterTest, ProfilesAreFoundByTheirDeviceKey)
{
    EXPECT_EQ(h().findConfiguration(kMouseKey), QString());
    // A null QString compares equal to an empty one, so the comparison above cannot tell them
    // apart; "not found" has to be null.
    EXPECT_TRUE(h().findConfiguration(kMouseKey).isNull());
    EXPECT_FALSE(write(kMouseKey, "M1.0", "61", "LeftClick", "MouseFunction"));

    // Put in before a.xml on purpose: both match, and a.xml must be found, so the order of
    // insertion does not decide.
    m_files.insert("/app/b.xml", ProfileText(kMouseKey).function("1", "4", "B", "").text());
    m_files.insert("/app/a.xml", ProfileText(kMouseKey).function("1", "4", "A", "").text());
    // Breaks off before its closing tags. It must be passed over without ending the search, even
    // though its path sorts before the others.
    m_files.insert("/app/0.xml", "<Configuration><Conf><Key Index=\"2\" Value=\"MS3302V103\">");
    // One character short of the full key: a profile matches by its whole key, not by a prefix.
    m_files.insert("/app/c.xml", ProfileText("MS3302V10").text());
    // The quote and bracket belong to the key's text and must be compared as such, which the
    // second look-up below checks.
    m_files.insert("/app/quote.xml", ProfileText("A\"] | //Key[@Index=\"2").text());
    EXPECT_EQ(h().findConfiguration(kMouseKey), m_files.value("/app/a.xml"));
    EXPECT_EQ(h().findConfiguration("A\"] | //Key[@Index=\"2"), m_files.value("/app/quote.xml"));
    EXPECT_TRUE(h().findConfiguration("ms3302v103").isNull());
    EXPECT_TRUE(h().findConfiguration("").isNull());

    // A version without a definition writes nothing.
    m_control.clearLog();
    // Not even a read may reach the device, hence the check on the whole log and not only on the
    // property writes.
    EXPECT_FALSE(write(kMouseKey, "M9.0", "61", "LeftClick", "MouseFunction"));
    EXPECT_EQ(m_control.log(), QStringList());
}

// What the look-up keeps of a file lasts only while the file's text stays.
TEST_F(WriterTest, ChangedProfilesAreReadAgain)
{
    m_files.insert("/app/a.xml", ProfileText(kMouseKey).function("1", "4", "A", "").text());
    m_files.insert("/app/b.xml", ProfileText(kMouseKey).function("1", "4", "B", "").text());
    EXPECT_EQ(h().findConfiguration(kMouseKey), m_files.value("/app/a.xml"));
    // The same path now belongs to the other device. An answer remembered by path alone would
    // still return it for the mouse.
    m_files.insert("/app/a.xml", ProfileText(kKeyboardKey).text());
    EXPECT_EQ(h().findConfiguration(kMouseKey), m_files.value("/app/b.xml"));
    EXPECT_EQ(h().findConfiguration(kKeyboardKey), m_files.value("/app/a.xml"));
    // Once the new text no longer parses, the earlier good reading must not be used in its place.
    m_files.insert("/app/b.xml", "<Configuration><Conf><Key Index=\"2\" Value=\"MS3302V103\">");
    EXPECT_TRUE(h().findConfiguration(kMouseKey).isNull());
    m_files.remove("/app/a.xml");
    EXPECT_TRUE(h().findConfiguration(kKeyboardKey).isNull());

    // A key's function changed in the profile is the one written.
    setProfile(ProfileText(kKeyboardKey).function("61", "15", "MouseFunction", "LeftClick"));
    // Task and type are empty, so the bytes can only come from the profile: LeftClick ends in 01
    // 01 00 00, and RightClick, after the change, in 01 02 00 00.
    EXPECT_TRUE(write(kKeyboardKey, "K2.0", "61", "", ""));
    EXPECT_EQ(property(kKeyboard, 61), padded({1}, 11) + bytes({1, 1, 0, 0}));
    setProfile(ProfileText(kKeyboardKey).function("61", "15", "MouseFunction", "RightClick"));
    EXPECT_TRUE(write(kKeyboardKey, "K2.0", "61", "", ""));
    EXPECT_EQ(property(kKeyboard, 61), padded({1}, 11) + bytes({1, 2, 0, 0}));
}

// Page texts reach no query: quotes or an empty index select nothing and throw nothing.
TEST_F(WriterTest, IndexTextsSelectOnlyTheirKey)
{
    setProfile(ProfileText(kKeyboardKey).function("61", "15", "MouseFunction", "LeftClick"));
    // Two of these would close a quoted or bracketed condition early if pasted into a query, and
    // could then select key 61, which the profile does contain.
    for (const char *index : {"", "61\"]", "61] | //Key[@Index=61", "'", "x"}) {
        SCOPED_TRACE(index);
        m_control.clearLog();
        // The inner check sits inside the outer one, so a thrown exception and a wrong result are
        // reported separately. Both versions are tried because they build their records
        // differently.
        EXPECT_NO_THROW(EXPECT_FALSE(write(kKeyboardKey, "K2.0", QLatin1String(index), "", "")));
        EXPECT_NO_THROW(EXPECT_FALSE(write(kKeyboardKey, "K3.0", QLatin1String(index), "", "")));
        EXPECT_EQ(m_control.callCount("dcWriteProperty"), 0);
    }
    EXPECT_TRUE(m_control.property(kKeyboard, 61).isEmpty());
}

TEST_F(WriterTest, RecordsLongerThanTheirBufferAreRefused)
{
    // A 45-byte record has 7 bytes in front of its values, which leaves room for 38. The first
    // list fills it exactly, and the second has one value more.
    QStringList fits, tooLong;
    for (int i = 0; i < 38; ++i)
        fits << QString::number(i + 1, 16);
    tooLong = fits;
    tooLong << "ff";
    // Keys 72 and 73 are too long by their declared size alone. The macro of key 74 has 66 steps
    // of 3 bytes, 198 in all, and fits the 200-byte block until its end step makes it 201.
    setProfile(ProfileText(kKeyboardKey)
                   .function("70", "45", "RawLights", fits.join(','))
                   .function("71", "45", "RawLights", tooLong.join(','))
                   .lighting("72", "100000000", "Lights", "")
                   .lighting("73", "3000", "Lights", "")
                   .function("74", "15", "Macro", QString(QStringLiteral("按下(A)")).repeated(66)));

    EXPECT_TRUE(write(kKeyboardKey, "K3.0", "70", "", ""));
    EXPECT_EQ(property(kKeyboard, 70).mid(7, 2), bytes({1, 2}));
    // The last of the 38 values lands in the last byte, 7 + 37 = 44.
    EXPECT_EQ(property(kKeyboard, 70).at(44), char(38));
    m_control.clearLog();
    for (const char *index : {"71", "72", "73", "74"}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(write(kKeyboardKey, "K3.0", QLatin1String(index), "", ""));
    }
    EXPECT_FALSE(write(kKeyboardKey, "K2.0", "74", "", ""));
    EXPECT_EQ(m_control.callCount("dcWriteProperty"), 0);
    // The long macro must be refused before its first bytes are stored, not cut off part way.
    EXPECT_TRUE(m_control.property(kKeyboard, 181).isEmpty());
}

// A function naming a key the definition does not know fails the write, and
// the key keeps what it had, on every path.
TEST_F(WriterTest, UnknownKeysFailAndLeaveTheKey)
{
    // Each function names "Foo" in a different syntax. In the macro and in "Ctrl+Foo" a valid name
    // comes first, so stopping at the first good part would not do.
    setProfile(ProfileText(kKeyboardKey)
                   .function("61", "15", "Keyboard", "Foo+Bar")
                   .function("62", "15", "HotKey", "Foo")
                   .function("63", "15", "MouseFunction", "Foo")
                   .function("64", "15", "Macro", "按下(A)按下(Foo)")
                   .function("70", "45", "Keyboard", "Ctrl+Foo", {{"Lod", "1"}}));
    EXPECT_TRUE(write(kKeyboardKey, "K1.0", "44", "Ctrl+A", "Keyboard"));
    const QByteArray before = property(kKeyboard, 44);
    const QByteArray k2 = padded({1}, 11) + bytes({1, 1, 0, 0});
    // The old records are put straight into the device, not through the writer, so they do not
    // depend on the code under test.
    for (int index : {61, 62, 63, 64})
        m_control.setPropertyBytes(kKeyboard, index, k2);
    m_control.setPropertyBytes(kKeyboard, 70, padded({0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0}, 45));
    const QByteArray k3 = property(kKeyboard, 70);

    // The successful write above has been logged too; without this the count below could not be
    // zero.
    m_control.clearLog();
    EXPECT_FALSE(write(kKeyboardKey, "K1.0", "44", "Foo+Bar", "Keyboard"));
    EXPECT_FALSE(write(kKeyboardKey, "K1.0", "44", "Foo", "HotKey"));
    EXPECT_FALSE(write(kKeyboardKey, "K1.0", "44", "Foo|1|2", "GKey"));
    EXPECT_FALSE(write(kKeyboardKey, "K1.0", "44", "Foo", "MouseFunction"));
    EXPECT_FALSE(write(kKeyboardKey, "K1.0", "44", "按下(Foo)弹起(Foo)", "Macro"));
    // The first step is valid on its own, so this shows that the whole macro is translated before
    // any of it is stored.
    EXPECT_FALSE(write(kKeyboardKey, "K1.0", "44", "按下(A)按下(Foo)", "Macro"));
    for (const char *index : {"61", "62", "63", "64"})
        EXPECT_FALSE(write(kKeyboardKey, "K2.0", QLatin1String(index), "", "")) << index;
    EXPECT_FALSE(write(kKeyboardKey, "K3.0", "70", "", ""));
    // Macros for "K1.0" go to memory by address and the other records by property, so both calls
    // have to be counted.
    EXPECT_EQ(m_control.callCount("dcWriteProperty") + m_control.callCount("dcWriteAddress"), 0);
    EXPECT_EQ(property(kKeyboard, 44), before);
    for (int index : {61, 62, 63, 64})
        EXPECT_EQ(property(kKeyboard, index), k2) << index;
    EXPECT_EQ(property(kKeyboard, 70), k3);
}

// The lift-off value comes from the page's profile: its byte holds the value
// less one, so only 0 to 256 (or none) can be written.
TEST_F(WriterTest, K3LiftOffOutsideItsByteIsRefused)
{
    // The first value would overflow when one is subtracted, 257 less one is 256 and needs a
    // second byte, and "x" is no number. 256 is the largest that fits, as 0xff.
    setProfile(ProfileText(kKeyboardKey)
                   .function("70", "45", "MouseFunction", "LeftClick", {{"Lod", "-2147483648"}})
                   .function("71", "45", "MouseFunction", "LeftClick", {{"Lod", "257"}})
                   .function("72", "45", "MouseFunction", "LeftClick", {{"Lod", "-1"}})
                   .function("73", "45", "MouseFunction", "LeftClick", {{"Lod", "x"}})
                   .function("74", "45", "MouseFunction", "LeftClick", {{"Lod", "256"}})
                   .function("75", "45", "MouseFunction", "LeftClick"));
    for (const char *index : {"70", "71", "72", "73"}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(write(kKeyboardKey, "K3.0", QLatin1String(index), "", ""));
        EXPECT_TRUE(property(kKeyboard, QString(index).toInt()).isEmpty());
    }
    EXPECT_TRUE(write(kKeyboardKey, "K3.0", "74", "", ""));
    EXPECT_EQ(property(kKeyboard, 74), padded({0, 0, 1, 0, 0, 1, 0xff, 1, 1, 0, 0}, 45));
    EXPECT_TRUE(write(kKeyboardKey, "K3.0", "75", "", ""));
    // The same bytes as for 256: a key without a Lod also gets 0xff, and it is written, not
    // refused.
    EXPECT_EQ(property(kKeyboard, 75), padded({0, 0, 1, 0, 0, 1, 0xff, 1, 1, 0, 0}, 45));
}

// A macro that cannot be stored fails the write, and its key keeps its old record.
TEST_F(WriterTest, FailedMacroStoresFailTheWrite)
{
    // The key starts with a LeftClick record. If the writer stored the record before the macro, a
    // failed store would leave the key pointing at a macro that is not there.
    setProfile(ProfileText(kMouseKey));
    const QByteArray old = bytes({1, 1, 0, 0});
    m_control.setPropertyBytes(kMouse, 61, old);

    m_control.injectFailure("dcWriteAddress", -1);
    EXPECT_FALSE(write(kMouseKey, "M1.0", "61", "按下(A)", "Macro"));
    // Taken back here so that the next refusal comes from the macro's length and not from the
    // injected failure.
    m_control.injectFailure("dcWriteAddress", 0);
    EXPECT_EQ(property(kMouse, 61), old);

    const QString tooLong = QString(QStringLiteral("按下(A)")).repeated(66);
    EXPECT_FALSE(write(kMouseKey, "M1.0", "61", tooLong, "Macro"));
    EXPECT_EQ(property(kMouse, 61), old);
    // Neither attempt left a single byte in the macro block.
    EXPECT_EQ(memory(kMouse, 0xA00, 200), QByteArray(200, 0));

    // The device refusing the record itself is a failure as well.
    m_control.injectFailure("dcWriteProperty", 1);
    // The failure is injected for one call, so the identical write two lines on succeeds, which
    // shows that a refusal leaves nothing behind to block a retry.
    EXPECT_FALSE(write(kMouseKey, "M1.0", "61", "RightClick", "MouseFunction"));
    EXPECT_EQ(property(kMouse, 61), old);
    EXPECT_TRUE(write(kMouseKey, "M1.0", "61", "RightClick", "MouseFunction"));
    EXPECT_EQ(property(kMouse, 61), bytes({1, 2, 0, 0}));
}

} // namespace
