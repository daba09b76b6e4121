/*
 * Loads a firmware file into a zeroed record and assembles its little-endian fields byte by byte,
 * since some lie at odd offsets such as 66113.
 */
#include "device/firmwareimage.h"

#include <cstring>

bool FirmwareImage::assign(const QByteArray &file)
{
    clear();
    if (file.size() > Size)
        return false;
    std::memcpy(m_bytes.data(), file.constData(), size_t(file.size()));
    return true;
}

std::uint32_t FirmwareImage::u32(int offset) const
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | m_bytes[size_t(offset + i)];
    return v;
}

std::uint64_t FirmwareImage::imageSize() const
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | m_bytes[size_t(SizeOffset + i)];
    return v;
}

bool FirmwareImage::isValid() const
{
    const std::uint64_t size = imageSize();
    // The size is compared in 64 bits, so a huge value cannot be narrowed into the allowed range.
    return magic() == Magic && reserved() == 0 && size > 0 && size <= std::uint64_t(ImageCapacity);
}
