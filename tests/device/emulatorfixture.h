/*
 * Lets device tests run against an emulated UsbInterface library and look inside it. EmulatorTest
 * names a state file and a library folder through environment variables, while EmulatorControl
 * resolves the emu_ exports of the library in that folder, so a test can arrange devices, make
 * calls fail and read back what was stored. The constructor sets the variables, SetUp loads and
 * resets the emulator, and TearDown flushes it while the state folder still exists. To change
 * devices, the state file is rewritten and the emulator reset.
 */
#pragma once
// Test fixture over the device-library emulator: a private state file per
// test, the binding loading the emulator from the application folder (or a
// variant folder), and the emulator's control exports.
#include "device/device_functions.h"
#include "emulator/emulator_exports.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds PrintTo through the namespace of the argument's type, so these overloads have
// to sit in Qt's namespace, which need not be the global one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
// The items a and b print as [a|b]. An empty list and a list of one empty string both print as [],
// so a failure message can show two equal texts for unequal lists.
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral("|")).toStdString() << ']';
}
QT_END_NAMESPACE

struct EmulatorControl
{
    // The pointers are null until load() resolves them, and one stays null if the library lacks
    // its export.
    EmuResetFn reset = nullptr;
    EmuFlushFn flush = nullptr;
    EmuGetPropertyFn getProperty = nullptr;
    EmuSetPropertyFn setProperty = nullptr;
    EmuReadMemoryFn readMemory = nullptr;
    EmuLastRgbFn lastRgb = nullptr;
    EmuBootLoaderFn bootLoader = nullptr;
    EmuFirmwareVersionFn firmwareVersion = nullptr;
    EmuReadFlashFn readFlash = nullptr;
    EmuInjectFailureFn injectFailure = nullptr;
    EmuFailCallFn failCall = nullptr;
    EmuCallLogFn callLog = nullptr;
    EmuCallCountFn callCount = nullptr;
    EmuClearLogFn clearLog = nullptr;
    EmuRomCheckValueFn romCheckValue = nullptr;

    bool load(const QString &folder)
    {
        // The pointers outlive this object because the QLibrary destructor does not unload the
        // library. The name has no suffix, as QLibrary tries the platform's own.
        QLibrary lib(folder + QStringLiteral("/UsbInterface"));
        if (!lib.load())
            return false;
        reset = reinterpret_cast<EmuResetFn>(lib.resolve("emu_reset"));
        flush = reinterpret_cast<EmuFlushFn>(lib.resolve("emu_flush"));
        getProperty = reinterpret_cast<EmuGetPropertyFn>(lib.resolve("emu_getProperty"));
        setProperty = reinterpret_cast<EmuSetPropertyFn>(lib.resolve("emu_setProperty"));
        readMemory = reinterpret_cast<EmuReadMemoryFn>(lib.resolve("emu_readMemory"));
        lastRgb = reinterpret_cast<EmuLastRgbFn>(lib.resolve("emu_lastRgb"));
        bootLoader = reinterpret_cast<EmuBootLoaderFn>(lib.resolve("emu_bootLoader"));
        firmwareVersion = reinterpret_cast<EmuFirmwareVersionFn>(lib.resolve("emu_firmwareVersion"));
        readFlash = reinterpret_cast<EmuReadFlashFn>(lib.resolve("emu_readFlash"));
        injectFailure = reinterpret_cast<EmuInjectFailureFn>(lib.resolve("emu_injectFailure"));
        failCall = reinterpret_cast<EmuFailCallFn>(lib.resolve("emu_failCall"));
        callLog = reinterpret_cast<EmuCallLogFn>(lib.resolve("emu_callLog"));
        callCount = reinterpret_cast<EmuCallCountFn>(lib.resolve("emu_callCount"));
        clearLog = reinterpret_cast<EmuClearLogFn>(lib.resolve("emu_clearLog"));
        romCheckValue = reinterpret_cast<EmuRomCheckValueFn>(lib.resolve("emu_romCheckValue"));
        // Success vouches for reset and callCount alone, which is why flush is tested before each
        // use below.
        return reset && callCount;
    }

    QStringList log() const
    {
        // The first call, without a buffer, asks for the length; the second fills a buffer with
        // one byte more for the terminator. An empty log gives an empty list, since empty parts
        // are skipped.
        const int n = callLog(nullptr, 0);
        std::vector<char> buf(size_t(n) + 1);
        callLog(buf.data(), n + 1);
        return QString::fromUtf8(buf.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    int setPropertyBytes(int device, int index, const QByteArray &b) const
    {
        return setProperty(device, index, reinterpret_cast<const unsigned char *>(b.constData()), b.size());
    }

    // Reads at most 2048 bytes and cuts the array to the count returned. A negative result becomes
    // an empty array, so a failed read looks like an empty property.
    QByteArray property(int device, int index) const
    {
        QByteArray out(2048, 0);
        const int n = getProperty(device, index, reinterpret_cast<unsigned char *>(out.data()), out.size());
        out.resize(qMax(n, 0));
        return out;
    }
};

class EmulatorTest : public ::testing::Test
{
protected:
    static QString appFolder() { return QStringLiteral(OXA_APP_DIR); }
    static QString variantFolder(const char *name)
    {
        // The path is joined from adjacent string literals, so OXA_BINARY_DIR has to expand to a
        // literal.
        return QStringLiteral(OXA_BINARY_DIR "/emulator-variants/") + QLatin1String(name);
    }

    // The environment is set before any member of a derived fixture loads the libraries.
    EmulatorTest()
    {
        // Only the path is fixed here; setDevices() writes the file when a test wants devices of
        // its own.
        m_statePath = m_dir.filePath(QStringLiteral("emulator.json"));
        qputenv("OXA_EMULATOR_STATE", m_statePath.toLocal8Bit());
        qputenv("OXA_DEVICE_LIB_DIR", appFolder().toLocal8Bit());
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        useLibraryFolder(appFolder());
    }

    // Nothing is left to be written into the folder that goes with the test.
    void TearDown() override
    {
        // The provider is static and would otherwise carry this test's device list into the next
        // one.
        DeviceFunctions::setDeviceMapProvider(nullptr);
        if (m_control.flush)
            m_control.flush();
    }

    // Points the binding at folder; the emulator found there is reloaded.
    void useLibraryFolder(const QString &folder)
    {
        qputenv("OXA_DEVICE_LIB_DIR", folder.toLocal8Bit());
        // Cleared first, so that no pointer into the previous library remains when the new folder
        // has none. A failed load is accepted and leaves the controls null.
        m_control = EmulatorControl();
        if (m_control.load(folder)) {
            ASSERT_GE(m_control.reset(), 0);
        }
    }

    // Replaces the emulated devices (the state file is read again). Pending
    // changes are written first, so that no later save replaces this file.
    void setDevices(const QJsonArray &devices, int tableCount = -1)
    {
        if (m_control.flush)
            m_control.flush();
        QJsonObject root;
        root.insert(QStringLiteral("devices"), devices);
        // With the default of -1 the entry is left out, while 0 is written as a real value.
        if (tableCount >= 0)
            root.insert(QStringLiteral("tableCount"), tableCount);
        QFile f(m_statePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(root).toJson());
        // Closed before the reset, as buffered text might otherwise be absent when the emulator
        // reads the file.
        f.close();
        // The reset returns the number of devices, which is capped at 20: a list of 25 gives 20.
        ASSERT_EQ(m_control.reset(), qMin(devices.size(), 20));
    }

    // Device keys resolve through the devices the library lists now.
    void useListedDevices(DeviceFunctions &functions)
    {
        // The provider holds a copy of this list, so a test that changes the devices afterwards
        // has to call this again.
        const DeviceList list = functions.deviceList();
        DeviceFunctions::setDeviceMapProvider([list] { return list; });
    }

    // Without an id the path in upper case serves as one. The object is returned by value, so a
    // test can add further entries, such as flash, before handing it to setDevices().
    static QJsonObject device(const QString &version, const QString &path, const QString &id = QString())
    {
        return QJsonObject{{"identity", "Test device"}, {"version", version}, {"path", path},
                           {"id", id.isEmpty() ? path.toUpper() : id}, {"sn", "SN1"}, {"mask", "01"},
                           {"lastVersionNum", "07"}};
    }

    QTemporaryDir m_dir;
    QString m_statePath;
    EmulatorControl m_control;
};

// The default emulated devices.
inline const QString kKeyboardKey = QStringLiteral("KB2101V105");
inline const QString kMouseKey = QStringLiteral("MS3302V103");
// Positions in the default listing, passed as the device number to the control exports. They no
// longer fit once setDevices() lists devices in another order.
constexpr int kKeyboard = 0;
constexpr int kMouse = 1;
