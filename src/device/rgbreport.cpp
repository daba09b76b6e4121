/*
 * Turns key names into grid positions and keeps the colour bytes of the report in memory. A name
 * goes through keyGridPosition, and the position it gives goes to setColour, so the order of the
 * one table decides where a key's colour lands. An unknown name gives -1, which setColour drops,
 * so callers can chain the two unchecked.
 */
#include "device/rgbreport.h"

#include <QHash>

const std::array<const char *, kKeyGridPositions> keyPositionGrid = {
    // row 0
    "ESC", "", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "PRINTSCREEN", "SCROLLLOCK", "PAUSE", "", "", "", "",
    // row 1
    "TILDE", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "MINUS", "EQUAL", "BACKSPACE",
    "INSERT", "HOME", "PAGEUP", "NUMLOCK", "NUMSLASH", "NUMSTAR", "NUMMINUS",
    // row 2
    "TAB", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "LBRACKET", "RBRACKET", "BACKSLASH",
    "DELETE", "END", "PAGEDOWN", "NUM7", "NUM8", "NUM9", "NUMPLUS",
    // row 3
    "CAPSLOCK", "A", "S", "D", "F", "G", "H", "J", "K", "L", "SEMICOLON", "QUOTE", "ENTER",
    "", "", "", "", "NUM4", "NUM5", "NUM6", "",
    // row 4
    "LSHIFT", "Z", "X", "C", "V", "B", "N", "M", "COMMA", "PERIOD", "SLASH", "", "RSHIFT",
    "", "", "UP", "", "NUM1", "NUM2", "NUM3", "NUMENTER",
    // row 5
    "LCTRL", "LWIN", "LALT", "", "", "SPACEBAR", "", "", "", "RALT", "FN", "APPKEY", "",
    "RCTRL", "LEFT", "DOWN", "RIGHT", "NUM0", "", "NUMPERIOD", "",
};

int keyGridPosition(const QString &name)
{
    // Built from the table on the first call and then kept. Empty names are left out, so looking
    // up an empty name gives -1 and not one of the gaps.
    static const QHash<QString, int> positions = [] {
        QHash<QString, int> h;
        for (int p = 0; p < kKeyGridPositions; ++p)
            if (*keyPositionGrid[size_t(p)])
                h.insert(QString::fromLatin1(keyPositionGrid[size_t(p)]), p);
        return h;
    }();
    return positions.value(name, -1);
}

RgbReport::RgbReport()
{
    m_bytes.fill(0);
    static const unsigned char header[HeaderSize] = {0x05, 0x02, 0xBB, 0xAA, 0x07, 0x00, 0xF8, 0x01};
    for (int i = 0; i < HeaderSize; ++i)
        m_bytes[size_t(i)] = header[i];
}

void RgbReport::setColour(int position, unsigned char red, unsigned char green, unsigned char blue)
{
    if (position < 0 || position >= kKeyGridPositions)
        return;
    // Q stands in row 2, column 1: position 43, bytes 137 to 139. The last position, 125, ends at
    // byte 385.
    const size_t at = size_t(HeaderSize + 3 * position);
    m_bytes[at] = red;
    m_bytes[at + 1] = green;
    m_bytes[at + 2] = blue;
}
