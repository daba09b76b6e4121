#include "platform/virtualhidreport.h"

#include "platform/inputcodes.h"

#include <algorithm>
#include <linux/input-event-codes.h>

namespace platform {

namespace {
// Linux key codes held by a modifier byte and six usages, each once, in
// report order (modifiers first).
std::vector<int> keysDown(uint8_t modifiers, const uint8_t *keys)
{
    std::vector<int> codes;
    const auto add = [&codes](int code) {
        if (code && std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    };
    for (int bit = 0; bit < 8; ++bit) {
        if (modifiers & (1u << bit))
            add(evdevFromHidUsage(uint8_t(0xE0 + bit)));
    }
    for (int i = 0; i < 6; ++i)
        add(evdevFromHidUsage(keys[i]));
    return codes;
}
} // namespace

std::vector<InputEventOut> VirtualHidReportDecoder::decode(const uint8_t *report, size_t length)
{
    std::vector<InputEventOut> out;
    if (length < 7 || report[0] != 0x40)
        return out;
    if (report[2] == 0x07 && length >= 11) {
        // A key is down while its modifier bit or its usage says so: the
        // report E1 up with the Shift bit kept leaves Shift down.
        const std::vector<int> before = keysDown(m_modifiers, m_keys);
        const std::vector<int> after = keysDown(report[3], report + 5);
        for (int code : before) {
            if (std::find(after.begin(), after.end(), code) == after.end())
                out.push_back({EV_KEY, uint16_t(code), 0});
        }
        for (int code : after) {
            if (std::find(before.begin(), before.end(), code) == before.end())
                out.push_back({EV_KEY, uint16_t(code), 1});
        }
        m_modifiers = report[3];
        std::copy(report + 5, report + 11, m_keys);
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
