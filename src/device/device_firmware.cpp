// Firmware flashing of device_data_handler: the image file is read into its
// record, the device the job is for is switched into its boot loader, erased,
// written in chunks, checked and given its new version.
#include "device/device_data_handler.h"

#include "core/applog.h"

#include <QFile>

namespace {
constexpr int kChunk = 2000;
constexpr int kBootLoaderWait = 12000;
constexpr int kEraseWait = 2000;
constexpr int kWriteWait = 2000;
constexpr int kChunkWait = 20;
constexpr int kCheckWait = 100;
constexpr int kVersionWait = 10000;
} // namespace

// A file too short to hold every field the flashing reads cannot carry an
// image.
bool device_data_handler::readFirmwareImage(const QString &path)
{
    m_firmwareImage.clear();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < FirmwareImage::MinimumFileSize || size > FirmwareImage::Size)
        return false;
    const QByteArray bytes = file.readAll();
    file.close();
    return bytes.size() == size && m_firmwareImage.assign(bytes) && m_firmwareImage.isValid();
}

// The file is removed only once it was read whole and holds a valid image; a
// file that is refused stays where it is.
bool device_data_handler::loadFirmwareImage(const QString &path)
{
    if (!readFirmwareImage(path))
        return false;
    QFile::remove(path);
    return true;
}

bool device_data_handler::writeFirmwareImage(const QString &path, devices_handler &handler)
{
    const std::uint64_t size = m_firmwareImage.imageSize();
    if (size > std::uint64_t(FirmwareImage::ImageCapacity))
        return false;
    const std::uint64_t chunks = size / kChunk + 1;
    std::int64_t remaining = std::int64_t(std::uint32_t(size));
    int last = 0;
    for (std::uint64_t i = 0; i < chunks; ++i) {
        const int length = remaining > kChunk ? kChunk : int(remaining);
        const int offset = int(i) * kChunk;
        DeviceBlock block{};
        std::copy_n(m_firmwareImage.image() + offset, length, block.begin());
        last = handler.writeRom(path, block, length, offset);
        remaining -= kChunk;
        wait(kChunkWait);
    }
    return last == 1;
}

// The image is checked before the device is asked anything, so that a file
// that cannot be flashed leaves the device as it is. Only the device the job
// was asked for is flashed, wherever the table lists it now: when it is gone
// (or none was listed when the job was asked for), no other device takes its
// place, and the image stays for another try.
bool device_data_handler::updateFirmware(const QString &imagePath, const ListedDevice &device)
{
    if (!readFirmwareImage(imagePath))
        return false;
    const DeviceTable table = m_functions.getDevices();
    const int entry = table.indexOf(device);
    if (entry < 0) {
        APP_LOG(QStringLiteral("Application Error: firmware image '%1' is not flashed: %2")
                    .arg(applog::excerpt(imagePath),
                         device.isEmpty() ? QStringLiteral("no device was listed when it was asked for")
                                          : QStringLiteral("the device it was asked for ('%1') is not listed any more")
                                                .arg(applog::excerpt(device.path))));
        return false;
    }
    QFile::remove(imagePath);
    const QString path = table.devicePath(entry);
    const QString id = table.deviceId(entry);
    m_functions.enterBootLoader(id);
    wait(kBootLoaderWait);
    m_workingIdentity = bootLoaderIdentity;
    if (!m_functions.bootLoaderPresent(bootLoaderIdentity))
        return false;
    m_functions.eraseRom(path);
    wait(kEraseWait);
    writeFirmwareImage(path, m_functions);
    wait(kWriteWait);
    if (m_functions.checkRom(path, std::uint32_t(m_firmwareImage.imageSize()), m_firmwareImage.checkValue()) != 0)
        return false;
    wait(kCheckWait);
    wait(kVersionWait);
    return m_functions.updateVersion(path);
}

bool device_data_handler::updateFirmware(const QString &imagePath)
{
    return updateFirmware(imagePath, m_functions.getDevices().firstListed());
}
