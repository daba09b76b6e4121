#include "platform/virtualhidreport.h"

#include "platform/inputcodes.h"

#include <algorithm>
#include <linux/input-event-codes.h>

namespace platform {

namespace {
bool holds(const uint8_t *keys, uint8_t usage)
{
    return usage != 0 && std::find(keys, keys + 6, usage) != keys + 6;
}
} // namespace

std::vector<InputEventOut> VirtualHidReportDecoder::decode(const uint8_t *report, size_t length)
{
    std::vector<InputEventOut> out;
    if (length < 7 || report[0] != 0x40)
        return out;
    if (report[2] == 0x07 && length >= 11) {
        const uint8_t modifiers = report[3];
        const uint8_t *keys = report + 5;
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t mask = uint8_t(1u << bit);
            if ((m_modifiers & mask) && !(modifiers & mask))
                out.push_back({EV_KEY, uint16_t(evdevFromHidUsage(uint8_t(0xE0 + bit))), 0});
        }
        for (uint8_t usage : m_keys) {
            const int code = evdevFromHidUsage(usage);
            if (code && !holds(keys, usage))
                out.push_back({EV_KEY, uint16_t(code), 0});
        }
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t mask = uint8_t(1u << bit);
            if (!(m_modifiers & mask) && (modifiers & mask))
                out.push_back({EV_KEY, uint16_t(evdevFromHidUsage(uint8_t(0xE0 + bit))), 1});
        }
        for (int i = 0; i < 6; ++i) {
            const int code = evdevFromHidUsage(keys[i]);
            if (code && !holds(m_keys, keys[i]) && std::find(keys, keys + i, keys[i]) == keys + i)
                out.push_back({EV_KEY, uint16_t(code), 1});
        }
        m_modifiers = modifiers;
        std::copy(keys, keys + 6, m_keys);
    } else if (report[2] == 0x04) {
        static const uint16_t kButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_EXTRA, BTN_SIDE};
        const uint8_t buttons = report[3];
        for (int bit = 0; bit < 5; ++bit) {
            const uint8_t mask = uint8_t(1u << bit);
            if ((m_buttons & mask) != (buttons & mask))
                out.push_back({EV_KEY, kButtons[bit], (buttons & mask) ? 1 : 0});
        }
        m_buttons = buttons;
        const int8_t x = int8_t(report[4]), y = int8_t(report[5]), wheel = int8_t(report[6]);
        if (x)
            out.push_back({EV_REL, REL_X, x});
        if (y)
            out.push_back({EV_REL, REL_Y, y});
        if (wheel)
            out.push_back({EV_REL, REL_WHEEL, wheel});
    } else {
        return out;
    }
    if (!out.empty())
        out.push_back({EV_SYN, SYN_REPORT, 0});
    return out;
}

} // namespace platform
