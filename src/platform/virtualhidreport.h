#pragma once
// Turns the virtual device's 65-byte output reports into input events: each
// report is the whole state of the keyboard or the mouse, so events are the
// difference from the state the previous report left.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct InputEventOut
{
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;
    bool operator==(const InputEventOut &o) const { return type == o.type && code == o.code && value == o.value; }
};

class VirtualHidReportDecoder
{
public:
    // Events for one report, ending with a sync event when anything changed;
    // a report that is not a keyboard or mouse control report gives none.
    std::vector<InputEventOut> decode(const uint8_t *report, size_t length);

private:
    uint8_t m_modifiers = 0;
    uint8_t m_keys[6] = {};
    uint8_t m_buttons = 0;
};

} // namespace platform
