// Loading the device libraries and the failure values of every wrapper when
// the library or the export it calls is missing.
#include "emulatorfixture.h"

#include <cstring>

namespace {

// Goes through the listing export, so it has to be called before switching to a library folder
// that lacks it. It also leaves a dcDevices entry in the log.
QString mousePath()
{
    DeviceFunctions f;
    return f.deviceList().value(kMouseKey).value("DevicePath").toString();
}

// Bytes beyond the list stay zero. The list must not be longer than the block, as std::copy does
// not check.
DeviceBlock blockOf(std::initializer_list<unsigned char> bytes)
{
    DeviceBlock b{};
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return b;
}

class BindingTest : public EmulatorTest
{
};

TEST_F(BindingTest, LoadsTheLibrariesFromTheNamedFolder)
{
    devices_handler h;
    EXPECT_EQ(devices_handler::libraryFolder(), appFolder());
    EXPECT_EQ(h.getDevices().count(), 2);
    EXPECT_EQ(m_control.log(), QStringList{"dcDevices"});
}

TEST_F(BindingTest, WithoutTheLibraryEverythingFails)
{
    useLibraryFolder(variantFolder("nolibrary"));
    DeviceFunctions h;
    EXPECT_EQ(h.getDevices().toByteArray(), QByteArray(DeviceTable::Size, 0));
    EXPECT_TRUE(h.deviceList().isEmpty());
    EXPECT_EQ(h.readProperty("p", 1, 8), DeviceBlock{});
    EXPECT_EQ(h.readAddress("p", 1, 8), DeviceBlock{});
    EXPECT_FALSE(h.writeProperty("p", blockOf({1}), 1, 1));
    EXPECT_FALSE(h.writeAddress("p", blockOf({1}), 1, 1));
    EXPECT_FALSE(h.reset("p", 2, 0));
    EXPECT_FALSE(h.eraseRom("p"));
    EXPECT_EQ(h.writeRom("p", blockOf({1}), 1, 0), 0);
    // Zero means a match for checkRom, so its failure value has to be something else, unlike
    // writeRom, where 0 is the failure.
    EXPECT_NE(h.checkRom("p", 1, 1), 0);
    EXPECT_FALSE(h.updateVersion("p"));
    EXPECT_FALSE(h.bootLoaderPresent("HID\\Vid_258a&Pid_ff12"));
    h.enterBootLoader("id");
    unsigned char report[1024] = {};
    // Supplies a device named K for the calls that take a key instead of a path, so that their
    // failure comes from the missing library and not from an unknown key.
    DeviceFunctions::setDeviceMapProvider([] { return DeviceList{{"K", DeviceInfo{{"DevicePath", "p"}}}}; });
    EXPECT_FALSE(h.notifyRgb("K", report));
    EXPECT_FALSE(h.resetDevice("K"));
    // A missing read export counts every block as empty.
    EXPECT_TRUE(h.isPropertyBlockEmpty("K", 181, 200));
    EXPECT_EQ(h.readPropertyText("K", "48", "1"), QStringLiteral("0x00"));
}

TEST_F(BindingTest, WithoutTheListingExportTheOtherOperationsStillWork)
{
    const QString path = mousePath();
    useLibraryFolder(variantFolder("nolist"));
    devices_handler h;
    EXPECT_EQ(h.getDevices().count(), 0);
    EXPECT_EQ(m_control.callCount("dcDevices"), 0);
    EXPECT_TRUE(h.writeProperty(path, blockOf({9, 8}), 60, 2));
    const DeviceBlock back = h.readProperty(path, 60, 2);
    EXPECT_EQ(back[0], 9);
    EXPECT_EQ(back[1], 8);
}

// Each wrapper tests the export it calls: with the reads gone the writes work,
// and the other way round.
TEST_F(BindingTest, EachWrapperChecksItsOwnExport)
{
    const QString path = mousePath();
    {
        useLibraryFolder(variantFolder("noreads"));
        devices_handler h;
        EXPECT_TRUE(h.writeProperty(path, blockOf({5}), 60, 1));
        EXPECT_TRUE(h.writeAddress(path, blockOf({6}), 0x100, 1));
        EXPECT_EQ(h.readProperty(path, 60, 1), DeviceBlock{});
        EXPECT_EQ(h.readAddress(path, 0x100, 1), DeviceBlock{});
        // Read through m_control, because in this variant the wrappers cannot read back what they
        // wrote.
        EXPECT_EQ(m_control.property(kMouse, 60), QByteArray("\x05", 1));
        EXPECT_EQ(m_control.callCount("dcReadProperty") + m_control.callCount("dcReadAddress"), 0);
    }
    {
        useLibraryFolder(variantFolder("nowrites"));
        devices_handler h;
        // Puts 7 in place without the wrappers, which have no write exports here. writeProperty
        // then tries to store 5, so reading 7 afterwards shows that nothing was written.
        ASSERT_EQ(m_control.setProperty(kMouse, 60, reinterpret_cast<const unsigned char *>("\x07"), 1), 1);
        EXPECT_FALSE(h.writeProperty(path, blockOf({5}), 60, 1));
        EXPECT_FALSE(h.writeAddress(path, blockOf({6}), 0x100, 1));
        EXPECT_EQ(h.writeRom(path, blockOf({1}), 1, 0), 0);
        EXPECT_EQ(h.readProperty(path, 60, 1)[0], 7);
        EXPECT_EQ(m_control.log(), QStringList{"dcReadProperty " + path + " index=60 length=1"});
    }
}

TEST_F(BindingTest, BootLoaderSwitchNeedsBothItsExportAndReset)
{
    const QString id = DeviceFunctions().deviceList().value(kMouseKey).value("DeviceId").toString();
    struct Case
    {
        const char *variant;
        bool switched;
    };
    const Case cases[] = {{"noboot", false}, {"noreset", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variant);
        useLibraryFolder(variantFolder(c.variant));
        devices_handler h;
        h.enterBootLoader(id);
        // With either export absent, neither step may happen: no Reset call is counted and the
        // mouse stays outside its boot loader.
        EXPECT_EQ(m_control.callCount("Reset"), 0);
        EXPECT_EQ(m_control.bootLoader(kMouse), 0);
    }
    useLibraryFolder(appFolder());
    devices_handler h;
    h.enterBootLoader(id);
    EXPECT_EQ(m_control.log(), QStringList{"Reset " + id + " a=1 b=0"});
    // The switch itself leaves no log entry, only the Reset does, so the device state has to be
    // asked for it.
    EXPECT_EQ(m_control.bootLoader(kMouse), 1);
}

TEST_F(BindingTest, FlashingThroughTheWrappers)
{
    DeviceFunctions f;
    const DeviceInfo mouse = f.deviceList().value(kMouseKey);
    const QString path = mouse.value("DevicePath").toString();
    EXPECT_FALSE(f.bootLoaderPresent("HID\\Vid_258a&Pid_ff12"));
    f.enterBootLoader(mouse.value("DeviceId").toString());
    EXPECT_TRUE(f.bootLoaderPresent("HID\\Vid_258a&Pid_ff12"));
    EXPECT_TRUE(f.eraseRom(path));

    QByteArray image(4000, 0);
    // The low byte of i * 7 makes the two chunks differ: byte 0 is 0, while byte 2000 is 14000 mod
    // 256 = 176. A chunk written at the wrong offset would therefore change the image.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    // The offsets are 0, 2000 and 4000. The image is an exact multiple of 2000, so the last pass
    // writes a block of length 0, which must also return 1.
    for (int offset = 0; offset <= image.size(); offset += 2000) {
        DeviceBlock block{};
        const int length = qMin(2000, image.size() - offset);
        std::memcpy(block.data(), image.constData() + offset, size_t(length));
        EXPECT_EQ(f.writeRom(path, block, length, offset), 1);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(image.constData());
    // A check value off by one has to be refused, and the refusal must not keep the correct value
    // from passing next.
    EXPECT_NE(f.checkRom(path, 4000, m_control.romCheckValue(bytes, 4000) + 1), 0);
    EXPECT_EQ(f.checkRom(path, 4000, m_control.romCheckValue(bytes, 4000)), 0);
    // updateVersion() is the step that ends flashing: the version goes up by one and the device
    // leaves the boot loader.
    const int before = m_control.firmwareVersion(kMouse);
    EXPECT_TRUE(f.updateVersion(path));
    EXPECT_TRUE(m_control.log().contains("dcUpdateVersion " + path + " a=2 b=17"));
    EXPECT_EQ(m_control.firmwareVersion(kMouse), before + 1);
    EXPECT_EQ(m_control.bootLoader(kMouse), 0);
}

TEST_F(BindingTest, MissingFlashExportsFailWithoutACall)
{
    const QString path = mousePath();
    useLibraryFolder(variantFolder("noflash"));
    devices_handler h;
    EXPECT_FALSE(h.eraseRom(path));
    EXPECT_NE(h.checkRom(path, 0, 0), 0);
    EXPECT_FALSE(h.updateVersion(path));
    EXPECT_EQ(m_control.callCount("EraseRom") + m_control.callCount("CheckRom") + m_control.callCount("dcUpdateVersion"), 0);
}

TEST_F(BindingTest, OutOfRangeArgumentsNeverReachTheLibrary)
{
    const QString path = mousePath();
    devices_handler h;
    // mousePath() has just listed the devices, and the test ends by requiring an empty log. That
    // empty log shows that the wrappers refuse these arguments themselves, for example index 256
    // or length 2049, without asking the library.
    m_control.clearLog();
    EXPECT_FALSE(h.writeProperty(path, blockOf({1}), 256, 1));
    EXPECT_FALSE(h.writeProperty(path, blockOf({1}), -1, 1));
    EXPECT_FALSE(h.writeProperty(path, blockOf({1}), 1, 2049));
    EXPECT_FALSE(h.writeProperty(path, blockOf({1}), 1, -1));
    EXPECT_FALSE(h.writeAddress(path, blockOf({1}), -16, 1));
    EXPECT_FALSE(h.writeAddress(path, blockOf({1}), 0, 4096));
    EXPECT_EQ(h.readProperty(path, 300, 1), DeviceBlock{});
    EXPECT_EQ(h.readAddress(path, 0, 2049), DeviceBlock{});
    EXPECT_EQ(h.writeRom(path, blockOf({1}), 2049, 0), 0);
    EXPECT_EQ(m_control.log(), QStringList());
}

TEST_F(BindingTest, InjectedFailuresComeBackAsFailureValues)
{
    const QString path = mousePath();
    devices_handler h;
    m_control.injectFailure("dcWriteProperty", 1);
    EXPECT_FALSE(h.writeProperty(path, blockOf({1}), 60, 1));
    EXPECT_TRUE(h.writeProperty(path, blockOf({1}), 60, 1));
    // A count of 1 fails just the next call, as the second write above shows; with -1 the failure
    // lasts, so both listings come back empty.
    m_control.injectFailure("dcDevices", -1);
    EXPECT_EQ(h.getDevices().count(), 0);
    EXPECT_EQ(h.getDevices().count(), 0);
}

TEST_F(BindingTest, StateIsWrittenBackToTheStateFile)
{
    const QString path = mousePath();
    {
        devices_handler h;
        ASSERT_TRUE(h.writeProperty(path, blockOf({0xab, 0xcd}), 77, 2));
        // The write must be flushed before reset(), which starts again from the state file.
        // m_control then reads index 77 without going through a wrapper.
        ASSERT_EQ(m_control.flush(), 1);
    }
    // A fresh start from the same file sees the write.
    ASSERT_GE(m_control.reset(), 0);
    EXPECT_EQ(m_control.property(kMouse, 77), QByteArray("\xab\xcd", 2));
}

} // namespace
