/*
 * Resolves the USB library's exports into function pointers once, in the constructor, and sends
 * the device calls through them. The device wrappers test their pointer before calling, so a
 * library that did not load gives failure answers instead of a jump through null. Most of them
 * turn the library's int into a bool, nonzero meaning success, while writeRom and checkRom hand
 * the int on for the caller to judge. The mouse setters at the end need no library: they map a
 * page index to a value for mouseSettings().
 */
#include "device/devices_handler.h"

#include "core/appglobals.h"
#include "platform/mousesettings.h"

#include <QCoreApplication>

namespace {

// Points into the string's own UTF-16 buffer without copying, so the pointer is good only while
// text lives unchanged. The wrappers use it within a single call and do not keep it.
const char16_t *wide(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

// 2048 passes and 2049 does not: the library gets a bare pointer to a DeviceBlock, so a longer
// length would run past its end.
bool validLength(int length)
{
    return length >= 0 && length <= devices_handler::BlockSize;
}

// A name the library does not export gives null, which the wrappers test for. The cast checks
// nothing, so T must match the export's real signature.
template <typename T>
T resolve(QLibrary &library, const char *name)
{
    return reinterpret_cast<T>(library.resolve(name));
}

} // namespace

QString devices_handler::libraryFolder()
{
    const QString dir = qEnvironmentVariable("OXA_DEVICE_LIB_DIR");
    if (!dir.isEmpty())
        return dir;
    const QString prefix = appDirPrefix();
    // The last character of the prefix is cut off because the constructor adds its own '/' after
    // the folder.
    if (!prefix.isEmpty())
        return prefix.left(prefix.size() - 1);
    return QCoreApplication::applicationDirPath();
}

// Only the named folder is searched (never the library search path), so that
// no other file of that name can be picked up in its place.
devices_handler::devices_handler(QObject *parent)
    : QObject(parent)
{
    const QString folder = libraryFolder() + QLatin1Char('/');
    m_usbLibrary.setFileName(folder + QStringLiteral("UsbInterface"));
    // If loading fails, the pointers keep the null they start with in the header, and no wrapper
    // needs to know the reason.
    if (m_usbLibrary.load()) {
        m_deviceExist = resolve<DeviceExistFn>(m_usbLibrary, "DeviceExist");
        m_devices = resolve<DevicesFn>(m_usbLibrary, "dcDevices");
        m_deviceData = resolve<DeviceDataFn>(m_usbLibrary, "DeviceData");
        m_reset = resolve<ResetFn>(m_usbLibrary, "Reset");
        m_notify = resolve<NotifyFn>(m_usbLibrary, "Notify");
        m_readAddress = resolve<ReadAddressFn>(m_usbLibrary, "dcReadAddress");
        m_writeAddress = resolve<WriteAddressFn>(m_usbLibrary, "dcWriteAddress");
        m_readProperty = resolve<ReadPropertyFn>(m_usbLibrary, "dcReadProperty");
        m_writeProperty = resolve<WritePropertyFn>(m_usbLibrary, "dcWriteProperty");
        m_bootLoader = resolve<BootLoaderFn>(m_usbLibrary, "BootLoader");
        m_updateVersion = resolve<UpdateVersionFn>(m_usbLibrary, "dcUpdateVersion");
        m_checkRom = resolve<CheckRomFn>(m_usbLibrary, "CheckRom");
        m_eraseRom = resolve<EraseRomFn>(m_usbLibrary, "EraseRom");
        m_notifyRgbDevice = resolve<NotifyRgbFn>(m_usbLibrary, "dcNotifyRGBDevice");
        m_writeRom = resolve<WriteRomFn>(m_usbLibrary, "WriteRom");
        m_openVidPid = resolve<OpenVidPidFn>(m_usbLibrary, "Open_vidpid");
        m_closeHandler = resolve<CloseHandlerFn>(m_usbLibrary, "ColseHandler");
    }
    m_dirLibrary.setFileName(folder + QStringLiteral("7402DirDll"));
    if (m_dirLibrary.load())
        m_dirEntry = resolve<DirEntryFn>(m_dirLibrary, "_Z11DirDllEntryPcS_S_");
}

// The loaders go without unloading: the libraries stay until the process ends.
devices_handler::~devices_handler() = default;

DeviceTable devices_handler::getDevices()
{
    DeviceTable table;
    if (m_devices) {
        // The braces zero the whole filter, so the 18 pairs not set below reach the library as
        // zeros.
        HidUsageFilter filter{};
        filter.pairs[0][0] = 1;
        filter.pairs[0][1] = 0xFFA0;
        filter.pairs[1][0] = 1;
        filter.pairs[1][1] = 0xFFAA;
        // The call's result is not used: the count in the table's first two bytes says how many
        // entries there are, and it stays 0 if nothing was written.
        m_devices(table.data(), &filter.pairs[0][0]);
    }
    return table;
}

bool devices_handler::reset(const QString &path, unsigned char a, unsigned char b)
{
    return m_reset && m_reset(wide(path), a, b) != 0;
}

DeviceBlock devices_handler::readProperty(const QString &path, int index, int length, bool *ok)
{
    // Zeroed up front, so a refused call returns zeros, not leftover stack bytes.
    DeviceBlock block{};
    bool read = false;
    // The index is checked before it is narrowed to one byte: 256 would otherwise wrap to 0 and
    // read a different property.
    if (m_readProperty && index >= 0 && index <= MaxPropertyIndex && validLength(length))
        read = m_readProperty(wide(path), block.data(), static_cast<unsigned char>(index), length) != 0;
    if (ok)
        *ok = read;
    return block;
}

bool devices_handler::writeProperty(const QString &path, DeviceBlock block, int index, int length)
{
    if (!m_writeProperty || index < 0 || index > MaxPropertyIndex || !validLength(length))
        return false;
    return m_writeProperty(wide(path), block.data(), static_cast<unsigned char>(index), length) != 0;
}

DeviceBlock devices_handler::readAddress(const QString &path, int address, int length, bool *ok)
{
    DeviceBlock block{};
    bool read = false;
    // Addresses have no upper limit here, unlike property indexes; only negative ones are refused.
    if (m_readAddress && address >= 0 && validLength(length))
        read = m_readAddress(wide(path), block.data(), address, length) != 0;
    if (ok)
        *ok = read;
    return block;
}

bool devices_handler::writeAddress(const QString &path, DeviceBlock block, int address, int length)
{
    if (!m_writeAddress || address < 0 || !validLength(length))
        return false;
    return m_writeAddress(wide(path), block.data(), address, length) != 0;
}

bool devices_handler::notifyRgbDevice(const QString &path, const unsigned char *report)
{
    if (!m_notifyRgbDevice || !report)
        return false;
    // The size is fixed and not taken from the caller, so report must point to at least 1024
    // readable bytes.
    return m_notifyRgbDevice(wide(path), report, RgbReportSize) != 0;
}

bool devices_handler::eraseRom(const QString &path)
{
    return m_eraseRom && m_eraseRom(wide(path)) != 0;
}

int devices_handler::writeRom(const QString &path, DeviceBlock block, int length, int offset)
{
    // Only the length is checked against the block; offset goes to the library as given.
    if (!m_writeRom || !validLength(length))
        return 0;
    return m_writeRom(wide(path), block.data(), length, offset);
}

int devices_handler::checkRom(const QString &path, std::uint32_t size, std::uint32_t check)
{
    // A missing export answers -1, which keeps it apart from a library answer of 0.
    if (!m_checkRom)
        return -1;
    return m_checkRom(wide(path), size, check);
}

bool devices_handler::updateVersion(const QString &path)
{
    return m_updateVersion && m_updateVersion(wide(path), 2, 17) != 0;
}

// The boot-loader export only tells that the device can be switched; the
// switch itself goes through "Reset", which must be there as well.
void devices_handler::enterBootLoader(const QString &deviceId)
{
    if (m_bootLoader && m_reset)
        m_reset(wide(deviceId), 1, 0);
}

bool devices_handler::bootLoaderPresent(const QString &text)
{
    return m_deviceExist && m_deviceExist(u"Vid_258a&Pid_ff12", wide(text)) != 0;
}

bool devices_handler::setMouseAcceleration(int index)
{
    // Each row is passed whole to setAcceleration; index 2, for example, sends {4, 6, 2}.
    static const int table[4][3] = {{0, 0, 0}, {7, 0, 1}, {4, 6, 2}, {4, 0, 1}};
    if (index < 0 || index > 3)
        return false;
    return mouseSettings()->setAcceleration(table[index]);
}

bool devices_handler::setMouseSpeed(int index)
{
    if (index < 0 || index > 9)
        return false;
    // Indexes 0 to 9 become speeds 6 to 15.
    return mouseSettings()->setSpeed(index + 6);
}

bool devices_handler::setDoubleClickTime(int index)
{
    if (index < 0 || index > 11)
        return false;
    // A higher index gives a shorter time: 0 gives 970, 5 gives 620 and 11 gives 200.
    return mouseSettings()->setDoubleClickTime(970 - 70 * index);
}

bool devices_handler::setWheelScrollLines(int lines)
{
    return mouseSettings()->setWheelScrollLines(lines);
}

bool devices_handler::setWheelScrollChars(int chars)
{
    return mouseSettings()->setWheelScrollChars(chars);
}
