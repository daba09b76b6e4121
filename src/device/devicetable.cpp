/*
 * Decodes the raw table the USB library fills and builds the device list from it. Entries follow
 * the two count bytes, 2105 bytes apart. The field readers refuse entries outside 0-19 but do not
 * look at the count, so callers loop up to entryCount(). Numbers and UTF-16 units are assembled
 * low byte first, which works at any alignment.
 */
#include "device/devicetable.h"

#include <QRegExp>

#include <cstring>

DeviceTable::DeviceTable(const QByteArray &bytes)
{
    m_bytes.fill(0);
    std::memcpy(m_bytes.data(), bytes.constData(), size_t(qMin(bytes.size(), Size)));
}

QString DeviceTable::text(int entry, int offset, int size) const
{
    if (entry < 0 || entry >= MaxEntries)
        return QString();
    const char *field = reinterpret_cast<const char *>(entryData(entry) + offset);
    int n = 0;
    // A field filled to its end has no closing zero, so size also stops the scan: a 14-byte
    // version is taken whole.
    while (n < size && field[n] != 0)
        ++n;
    return QString::fromUtf8(field, n);
}

QString DeviceTable::wideText(int entry, int offset) const
{
    if (entry < 0 || entry >= MaxEntries)
        return QString();
    const unsigned char *field = entryData(entry) + offset;
    QString out;
    for (int i = 0; i < WideUnits; ++i) {
        const ushort unit = ushort(field[2 * i] | (field[2 * i + 1] << 8));
        if (unit == 0)
            break;
        out.append(QChar(unit));
    }
    return out;
}

std::uint32_t DeviceTable::number(int entry, int offset) const
{
    if (entry < 0 || entry >= MaxEntries)
        return 0;
    const unsigned char *p = entryData(entry) + offset;
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // overflow at 24 bits.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

ListedDevice DeviceTable::firstListed() const
{
    return entryCount() > 0 ? ListedDevice{devicePath(0), deviceId(0)} : ListedDevice();
}

int DeviceTable::indexOf(const ListedDevice &device) const
{
    if (device.isEmpty())
        return -1;
    for (int i = 0; i < entryCount(); ++i)
        if (devicePath(i) == device.path && deviceId(i) == device.id)
            return i;
    return -1;
}

QString deviceKeyFromPath(const QString &path)
{
    // Each group ends at '&' or '#', so "vid_258a&pid_0013&mi_01" gives 258A0013. The match is
    // case-sensitive: "VID_" is not found.
    QRegExp rx(QStringLiteral("vid_([^&#]*)&pid_([^&#]*)"), Qt::CaseSensitive, QRegExp::RegExp);
    QString key;
    int pos = 0;
    while ((pos = rx.indexIn(path, pos)) != -1) {
        key = (rx.cap(1) + rx.cap(2)).toUpper();
        pos += qMax(rx.matchedLength(), 1);
    }
    return key;
}

DeviceList deviceListFromTable(const DeviceTable &table)
{
    DeviceList list;
    for (int i = 0; i < table.entryCount(); ++i) {
        const QString version = table.version(i);
        const QString path = table.devicePath(i);
        // The version text is preferred as key, and the path's IDs step in only when it is empty.
        // The exclusions below apply to either.
        const QString key = version.isEmpty() ? deviceKeyFromPath(path) : version;
        if (key.isEmpty() || key == QLatin1String("258A0013") || key == QLatin1String("258A0012")
            || key == QLatin1String("258A0016"))
            continue;
        DeviceInfo info;
        info.insert(QStringLiteral("DeviceId"), table.deviceId(i));
        info.insert(QStringLiteral("DevicePath"), path);
        info.insert(QStringLiteral("Sn"), table.serialNumber(i));
        info.insert(QStringLiteral("Mask"), table.mask(i));
        info.insert(QStringLiteral("LastVersionNum"), table.lastVersionNum(i));
        info.insert(QStringLiteral("Version"), key);
        list.insert(key, info);
    }
    return list;
}
