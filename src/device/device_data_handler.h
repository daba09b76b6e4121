#pragma once
// Device data: the driver definitions, the key-function and macro encoders,
// the configuration writer, the per-key lighting report and the firmware
// flashing sequence, over one library binding of its own.
#include "device/device_functions.h"
#include "device/firmwareimage.h"
#include "device/rgbreport.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <functional>
#include <memory>

class MacroStore;
class QThread;

// The driver version of the configuration write in progress (process-wide).
QString currentDriverVersion();
void setCurrentDriverVersion(const QString &version);

class device_data_handler : public QObject
{
    Q_OBJECT
public:
    // The configuration texts the pages keep in the main window's file cache:
    // path -> XML text. Without a provider no device has a configuration.
    using ConfigurationProvider = std::function<QMap<QString, QString>()>;
    static void setConfigurationProvider(ConfigurationProvider provider);

    // How the firmware sequence waits (milliseconds); the default sleeps.
    using Waiter = std::function<void(int ms)>;

    // One macro step: its name (keyDown, keyUp, mDown, mUp, ScrollDown,
    // ScrollUp, delay) and its argument.
    using MacroStep = QPair<QString, QString>;

    // With a thread, the handler moves itself there and starts it.
    explicit device_data_handler(QThread *thread = nullptr);
    ~device_data_handler() override;

    DeviceFunctions &deviceFunctions() { return m_functions; }

    // ---- driver definitions
    void loadDriverDefinition(const QString &path);
    // Parses the stored text of version into the driver document; false when
    // there is none or it does not parse.
    bool selectDriverDefinition(const QString &version);
    QString driverKeyLength(const QString &text) const;
    QString driverKeyCode(const QString &name) const;

    // ---- encoders
    QString encodeKeyFunction(const QString &type, const QString &value, const QString &count);
    // True when the last encodeKeyFunction named a key the definition does not
    // know or had a macro that could not be stored: the write must fail.
    bool encodeFailed() const { return m_encodeFailed; }
    static QString encodeKeyboard(const QString &text);
    static QString encodeGKey(const QString &code, const QString &a, const QString &b);
    static QString encodeDpi(const QString &first, const QString &x, const QString &y, const QString &colour);
    static QStringList dpiValueTokens(int value);
    static QStringList padTokens(QStringList list, int n);
    QString encodeMacro(const QList<MacroStep> &steps, const QString &count);
    // Both stores answer the place as decimal text, or a null text when the
    // macro could not be stored.
    QString storeMacroInPropertyBlocks(const QString &data);
    QString storeMacroInAddressSlots(const QString &data);

    // Normally set by the writer; macros go to property blocks while it is on.
    void setBlockStorageMode(bool on) { m_blockStorage = on; }
    void setCurrentDeviceKey(const QString &key) { m_deviceKey = key; }
    // The property the key's record goes to (-1: none); the writer sets it.
    // That key's present macro may give its room to the new one.
    void setKeyIndex(int index) { m_keyIndex = index; }

    // ---- configuration writer
    bool writeDevice(const QString &version, const QString &driveVersion, const QString &index,
                     const QString &task, const QString &taskType, const QString &playCount,
                     const QString &playDelay, const QString &playManner);
    bool writeDeviceK3(const QString &version, const QString &index, const QString &task,
                       const QString &taskType, const QString &playCount);
    QString findConfiguration(const QString &key) const;

    // ---- per-key lighting
    // True when the device took the report; false when nothing was sent (no
    // definition for version) or the device refused it.
    bool writeRgb(const QString &key, const QString &version, const QStringList &entries);
    const RgbReport &rgbReport() const { return m_rgbReport; }

    // ---- firmware
    bool loadFirmwareImage(const QString &path);
    bool writeFirmwareImage(const QString &path, devices_handler &handler);
    // Flashes the device (see DeviceTable::indexOf); false, with a log line,
    // when it is not listed now.
    bool updateFirmware(const QString &imagePath, const ListedDevice &device);
    // Flashes the device listed first now.
    bool updateFirmware(const QString &imagePath);
    const FirmwareImage &firmwareImage() const { return m_firmwareImage; }
    void setWaiter(Waiter waiter);

    static const QString bootLoaderIdentity;

private:
    // What the look-up needs of one cached page file, kept while its text stays.
    struct ProfileOwner
    {
        QString text;
        bool hasDeviceKey = false; // parses, and has Conf key 2
        QByteArray deviceKey;      // its Value
    };

    struct ProfileKey
    {
        QString length, name, value, playCount, playType, playWay, playDelay, playLight, playJitters,
            playVoices, lod, type, functionValue;
    };

    bool writeConfiguration(const QString &version, const QString &driveVersion, const QString &index,
                            const QString &task, const QString &taskType, const QString &playCount,
                            const QString &playDelay, const QString &playManner);
    bool writeK3Record(const QString &version, const QString &index, const QString &task, const QString &playCount);
    // A write that failed takes back the macro it stored for the key.
    bool settleMacro(bool written);
    bool parseConfiguration(const QString &text);
    ProfileKey profileKey(const QString &index) const;
    pugi::xml_node driverRow(const char *attribute, const QByteArray &value) const;
    bool writeK2Key(const QString &version, const QString &index, const QString &task, const QString &playCount);
    bool writeLightingKey(const QString &version, const QString &index, const QString &task,
                          const ProfileKey &key);
    bool writeGeneric(const QString &version, const QString &driveVersion, const QString &index,
                      const QString &task, const QString &taskType, const QString &playCount,
                      const QString &playDelay, const QString &playManner);
    QString encodeMacroText(const QString &value, const QString &count);
    QString unknownKey();
    void wait(int ms) const;
    // Reads the file into the image record; true when it holds a valid image.
    bool readFirmwareImage(const QString &path);

    QMap<QString, QString> m_driverTexts;
    RgbReport m_rgbReport;
    QStringList m_previousLitKeys;
    QStringList m_currentLitKeys;
    QString m_workingIdentity;
    FirmwareImage m_firmwareImage;
    bool m_macroFlag = false;
    bool m_singleHotkeyFlag = false;
    bool m_blockStorage = false;
    bool m_encodeFailed = false;
    DeviceFunctions m_functions;
    // The page files seen by the last look-up, by path (GUI thread only, as
    // every configuration write).
    mutable QMap<QString, ProfileOwner> m_profileOwners;
    pugi::xml_document m_configurationDoc;
    QString m_configurationText;
    pugi::xml_document m_driverDoc;
    QString m_driverDocVersion; // whose stored text the driver document holds
    bool m_driverDocValid = false;
    QString m_deviceKey;
    int m_keyIndex = -1;
    // The store of the macro the write in progress saved, until its record is
    // written.
    std::unique_ptr<MacroStore> m_macroStore;
    Waiter m_waiter;
};
