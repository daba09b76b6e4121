#pragma once
// The fixed-size device table that the USB library fills, the filter handed
// to the listing call, and the device list built from the table.
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <array>
#include <cstdint>

// One JSON object per device: "DeviceId", "DevicePath", "Sn", "Mask",
// "LastVersionNum", "Version", all strings.
using DeviceInfo = QJsonObject;
// Device key -> DeviceInfo, in key order.
using DeviceList = QMap<QString, DeviceInfo>;

// One device as the table names it: its path and its id. Empty when no
// device is meant.
struct ListedDevice
{
    QString path;
    QString id;
    bool isEmpty() const { return path.isEmpty() && id.isEmpty(); }
};

class DeviceTable
{
public:
    static constexpr int Size = 42102;
    static constexpr int EntrySize = 2105;
    static constexpr int MaxEntries = 20;
    // Offsets within an entry.
    static constexpr int IdentityOffset = 0, IdentitySize = 40;
    static constexpr int VersionOffset = 40, VersionSize = 14;
    static constexpr int LastVersionOffset = 55, LastVersionSize = 2;
    static constexpr int SnOffset = 57, SnSize = 14;
    static constexpr int MaskOffset = 71, MaskSize = 2;
    static constexpr int VendorIdOffset = 73, ProductIdOffset = 77;
    static constexpr int PathOffset = 1085, IdOffset = 1595, WideUnits = 255;

    DeviceTable() { m_bytes.fill(0); }
    // Copies up to Size bytes; the rest stays zero.
    explicit DeviceTable(const QByteArray &bytes);

    unsigned char *data() { return m_bytes.data(); }
    const unsigned char *data() const { return m_bytes.data(); }
    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char *>(m_bytes.data()), Size); }

    // The count the library wrote, and the number of entries it can stand for.
    int count() const { return m_bytes[0] | (m_bytes[1] << 8); }
    int entryCount() const { return count() < MaxEntries ? count() : MaxEntries; }

    // Bytes up to the first zero within the field of entry i, as UTF-8.
    QString text(int entry, int offset, int size) const;
    // UTF-16 units up to the first zero within the 255 units of entry i.
    QString wideText(int entry, int offset) const;
    std::uint32_t number(int entry, int offset) const;

    QString identity(int entry) const { return text(entry, IdentityOffset, IdentitySize); }
    QString version(int entry) const { return text(entry, VersionOffset, VersionSize); }
    QString lastVersionNum(int entry) const { return text(entry, LastVersionOffset, LastVersionSize); }
    QString serialNumber(int entry) const { return text(entry, SnOffset, SnSize); }
    QString mask(int entry) const { return text(entry, MaskOffset, MaskSize); }
    QString devicePath(int entry) const { return wideText(entry, PathOffset); }
    QString deviceId(int entry) const { return wideText(entry, IdOffset); }

    // The device of the first entry below the count; empty when none is listed.
    ListedDevice firstListed() const;
    // The entry below the count that lists device (same path and id); -1
    // when it is not listed, or device is empty.
    int indexOf(const ListedDevice &device) const;

private:
    const unsigned char *entryData(int entry) const { return m_bytes.data() + 2 + EntrySize * entry; }
    std::array<unsigned char, Size> m_bytes;
};

// 20 pairs of unsigned 16-bit values handed to the listing call.
struct HidUsageFilter
{
    std::uint16_t pairs[20][2];
};
static_assert(sizeof(HidUsageFilter) == 80, "the filter is 80 bytes");

// Vendor and product ID from a device path ("vid_xxxx&pid_yyyy", last match),
// upper-cased and joined; empty without a match.
QString deviceKeyFromPath(const QString &path);

// The device list of a table: entries below the count (at most 20), filed by
// device key; keys that name no gaming device are left out, a later entry
// replaces an earlier one with the same key.
DeviceList deviceListFromTable(const DeviceTable &table);
