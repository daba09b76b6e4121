#pragma once
// Device operations addressed by the device key the pages use: property and
// memory blocks as token texts, reset, DPI read, lighting report, the device
// list and the mouse read-back text.
#include "device/devices_handler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceFunctions : public devices_handler
{
public:
    // Where device keys are looked up: the main window's device map. Every
    // operation takes a fresh copy through it; without one no key is known.
    using DeviceMapProvider = std::function<DeviceList()>;
    static void setDeviceMapProvider(DeviceMapProvider provider);

    explicit DeviceFunctions(QObject *parent = nullptr) : devices_handler(parent) {}

    DeviceList deviceList();

    bool resetDevice(const QString &key);
    // The reads' *ok tells whether the device was read: a failed read gives
    // zeros, which must not be taken for what the device holds.
    QString readPropertyText(const QString &key, const QString &index, const QString &length, bool *ok = nullptr);
    QString readAddressText(const QString &key, const QString &address, const QString &length, bool *ok = nullptr);
    QByteArray readDpi(const QString &key, const QString &level);
    bool notifyRgb(const QString &key, const unsigned char *report);
    bool isPropertyBlockEmpty(const QString &key, int index, int length, bool *ok = nullptr);
    bool writePropertyHex(const QString &key, int index, int length, const QString &tokens);
    bool clearPropertyBlock(const QString &key, int index, int length);
    bool clearAddressBlock(const QString &key, const QString &address, const QString &length);
    bool writeAddressHex(const QString &key, const QString &address, const QString &length, const QString &tokens);
    bool isAddressBlockEmpty(const QString &key, const QString &address, const QString &length, bool *ok = nullptr);
    bool writePropertyText(const QString &key, const QString &index, const QString &tokens, const QString &length);
    bool writePropertyRaw(const QString &key, const QString &index, const unsigned char *bytes, int length);

    QString mouseConfig(const QString &key);
    QString keyboardConfig() const { return QString(); }

    // Token helpers.
    static QString hexTokenToDecimal(const QString &token);
    static QStringList parseDpiValues(const QString &text); // {X, Y}
    static QString formatLightValue(const QString &text);
    static QString formatSoundValue(const QString &text);
    static QString formatJitterValue(const QString &text) { return formatSoundValue(text); }

private:
    // The device's entry, or an empty object when the key is not in the map.
    static DeviceInfo lookUp(const QString &key, bool *found = nullptr);
    bool writeHexProperty(const QString &path, int index, int length, const QString &tokens);
};
