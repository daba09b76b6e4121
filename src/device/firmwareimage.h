#pragma once
// The firmware image file's record: a header, the image bytes, their size and
// the check value the device verifies. Little-endian, 67170 bytes.
#include <QByteArray>

#include <array>
#include <cstdint>

class FirmwareImage
{
public:
    static constexpr int Size = 67170;
    static constexpr std::uint32_t Magic = 0x1016;
    static constexpr int ImageOffset = 264;
    static constexpr int SizeOffset = 66113;
    static constexpr int CheckOffset = 66121;
    // The image bytes lie between their offset and the size field.
    static constexpr int ImageCapacity = SizeOffset - ImageOffset;
    // A file must reach through the check value, the last field that is read.
    static constexpr int MinimumFileSize = CheckOffset + 4;

    FirmwareImage() { clear(); }

    void clear() { m_bytes.fill(0); }
    // Zeroes the record and copies the file's bytes from offset 0; a file
    // longer than the record is refused and leaves the record zero.
    bool assign(const QByteArray &file);

    std::uint32_t magic() const { return u32(0); }
    std::uint32_t reserved() const { return u32(4); }
    std::uint64_t imageSize() const;
    std::uint32_t checkValue() const { return u32(CheckOffset); }
    const unsigned char *image() const { return m_bytes.data() + ImageOffset; }

    // The magic, a zero second word, and an image of at least one byte that
    // stays inside the image area.
    bool isValid() const;

private:
    std::uint32_t u32(int offset) const;
    std::array<unsigned char, Size> m_bytes;
};
