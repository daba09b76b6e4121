#pragma once
// The per-key lighting report handed whole to the keyboard, and the fixed key
// grid that gives each key name its place in it.
#include <QString>

#include <array>

// 126 key names, position = row * 21 + column; an empty name marks a place
// without a key.
constexpr int kKeyGridColumns = 21;
constexpr int kKeyGridPositions = 126;
extern const std::array<const char *, kKeyGridPositions> keyPositionGrid;

// Position of a key name in the grid, or -1 when no key of the grid has it.
int keyGridPosition(const QString &name);

class RgbReport
{
public:
    static constexpr int Size = 1024;
    static constexpr int HeaderSize = 8;

    // Zero, with the eight header bytes.
    RgbReport();

    const unsigned char *data() const { return m_bytes.data(); }
    unsigned char at(int offset) const { return m_bytes[size_t(offset)]; }
    // Red, green and blue of a grid position; positions outside the grid are ignored.
    void setColour(int position, unsigned char red, unsigned char green, unsigned char blue);

private:
    std::array<unsigned char, Size> m_bytes;
};
