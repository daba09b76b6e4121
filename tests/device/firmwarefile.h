#pragma once
// Firmware image files for the tests.
#include "device/firmwareimage.h"

#include <QByteArray>

#include <cstdint>

// An image file as the firmware packages carry it; the check value is the
// sum of the image bytes, as the device computes it.
inline QByteArray firmwareFile(const QByteArray &image, std::uint32_t magic = FirmwareImage::Magic,
                        std::uint32_t second = 0, qint64 size = -1)
{
    QByteArray file(FirmwareImage::Size, 0);
    const auto put = [&file](int offset, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            file[offset + i] = char((v >> (8 * i)) & 0xff);
    };
    std::uint32_t check = 0;
    for (char c : image)
        check += std::uint8_t(c);
    put(0, magic, 4);
    put(4, second, 4);
    file.replace(FirmwareImage::ImageOffset, image.size(), image);
    put(FirmwareImage::SizeOffset, std::uint64_t(size < 0 ? image.size() : size), 8);
    put(FirmwareImage::CheckOffset, check, 4);
    return file;
}

inline QByteArray pattern(int n, int seed = 7)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) & 0xff);
    return b;
}
