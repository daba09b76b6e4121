#pragma once
// Binding to the closed device libraries, loaded at run time from the
// application folder, and the desktop mouse settings. Each wrapper checks the
// export it calls and answers a fixed failure value when it is missing.
#include "device/devicetable.h"

#include <QLibrary>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

// Every property, memory and firmware transfer travels in one such block;
// a length says how many of its leading bytes count.
using DeviceBlock = std::array<unsigned char, 2048>;

class devices_handler : public QObject
{
    Q_OBJECT
public:
    static constexpr int BlockSize = 2048;
    static constexpr int RgbReportSize = 1024;
    static constexpr int MaxPropertyIndex = 255;

    explicit devices_handler(QObject *parent = nullptr);
    ~devices_handler() override;

    // The folder the libraries are loaded from: $OXA_DEVICE_LIB_DIR when set,
    // else the application folder.
    static QString libraryFolder();

    // The table as the library left it; all zero without the library or export.
    DeviceTable getDevices();
    bool reset(const QString &path, unsigned char a, unsigned char b);
    // Indexes outside 0-255 and lengths outside 0-2048 are refused without a
    // call: reads give the zero block, writes false. *ok tells whether the
    // library read the block (a failed or missing read gives zeros as well).
    DeviceBlock readProperty(const QString &path, int index, int length, bool *ok = nullptr);
    bool writeProperty(const QString &path, DeviceBlock block, int index, int length);
    DeviceBlock readAddress(const QString &path, int address, int length, bool *ok = nullptr);
    bool writeAddress(const QString &path, DeviceBlock block, int address, int length);

    // Firmware flashing.
    bool eraseRom(const QString &path);
    int writeRom(const QString &path, DeviceBlock block, int length, int offset);
    int checkRom(const QString &path, std::uint32_t size, std::uint32_t check);
    bool updateVersion(const QString &path);
    void enterBootLoader(const QString &deviceId);
    bool bootLoaderPresent(const QString &text);

    // Desktop mouse settings, each from the small index the page sends.
    bool setMouseAcceleration(int index);
    bool setMouseSpeed(int index);
    bool setDoubleClickTime(int index);
    bool setWheelScrollLines(int lines);
    bool setWheelScrollChars(int chars);

protected:
    // Hands a 1024-byte lighting report to the device.
    bool notifyRgbDevice(const QString &path, const unsigned char *report);

private:
    using NotifyRgbFn = int (*)(const char16_t *, const unsigned char *, int);
    using OpenVidPidFn = int (*)(int, int);
    using CloseHandlerFn = int (*)(void *);
    using DeviceDataFn = int (*)(const char16_t *, unsigned char *, int);
    using WriteRomFn = int (*)(const char16_t *, const unsigned char *, int, int);
    using UpdateVersionFn = int (*)(const char16_t *, int, int);
    using DirEntryFn = char *(*)(char *, char *, char *);
    using DeviceExistFn = int (*)(const char16_t *, const char16_t *);
    using DevicesFn = int (*)(unsigned char *, const std::uint16_t *);
    using ResetFn = int (*)(const char16_t *, unsigned char, unsigned char);
    using NotifyFn = int (*)(const char16_t *, int);
    using ReadAddressFn = int (*)(const char16_t *, unsigned char *, int, int);
    using WriteAddressFn = int (*)(const char16_t *, const unsigned char *, int, int);
    using ReadPropertyFn = int (*)(const char16_t *, unsigned char *, unsigned char, int);
    using WritePropertyFn = int (*)(const char16_t *, const unsigned char *, unsigned char, int);
    using BootLoaderFn = int (*)(const char16_t *);
    using CheckRomFn = int (*)(const char16_t *, std::uint32_t, std::uint32_t);
    using EraseRomFn = int (*)(const char16_t *);

    NotifyRgbFn m_notifyRgbDevice = nullptr;
    OpenVidPidFn m_openVidPid = nullptr;
    CloseHandlerFn m_closeHandler = nullptr;
    DeviceDataFn m_deviceData = nullptr;
    WriteRomFn m_writeRom = nullptr;
    UpdateVersionFn m_updateVersion = nullptr;
    DirEntryFn m_dirEntry = nullptr;
    DeviceExistFn m_deviceExist = nullptr;
    DevicesFn m_devices = nullptr;
    ResetFn m_reset = nullptr;
    NotifyFn m_notify = nullptr;
    ReadAddressFn m_readAddress = nullptr;
    WriteAddressFn m_writeAddress = nullptr;
    ReadPropertyFn m_readProperty = nullptr;
    WritePropertyFn m_writeProperty = nullptr;
    BootLoaderFn m_bootLoader = nullptr;
    CheckRomFn m_checkRom = nullptr;
    EraseRomFn m_eraseRom = nullptr;
    QLibrary m_usbLibrary;
    QLibrary m_dirLibrary;
};
