#include "platform/inputcodes.h"

#include <linux/input-event-codes.h>

namespace platform {

namespace {

// HID keyboard page usages 0x04..0x73 in order.
const int kHidToEvdev[] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9, KEY_0,
    KEY_ENTER, KEY_ESC, KEY_BACKSPACE, KEY_TAB, KEY_SPACE, KEY_MINUS, KEY_EQUAL,
    KEY_LEFTBRACE, KEY_RIGHTBRACE, KEY_BACKSLASH, KEY_BACKSLASH, KEY_SEMICOLON,
    KEY_APOSTROPHE, KEY_GRAVE, KEY_COMMA, KEY_DOT, KEY_SLASH, KEY_CAPSLOCK,
    KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10,
    KEY_F11, KEY_F12, KEY_SYSRQ, KEY_SCROLLLOCK, KEY_PAUSE, KEY_INSERT, KEY_HOME,
    KEY_PAGEUP, KEY_DELETE, KEY_END, KEY_PAGEDOWN, KEY_RIGHT, KEY_LEFT, KEY_DOWN, KEY_UP,
    KEY_NUMLOCK, KEY_KPSLASH, KEY_KPASTERISK, KEY_KPMINUS, KEY_KPPLUS, KEY_KPENTER,
    KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9,
    KEY_KP0, KEY_KPDOT, KEY_102ND, KEY_COMPOSE, KEY_POWER, KEY_KPEQUAL,
    KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21,
    KEY_F22, KEY_F23, KEY_F24,
};

const int kHidModifiers[] = {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_LEFTALT, KEY_LEFTMETA,
                             KEY_RIGHTCTRL, KEY_RIGHTSHIFT, KEY_RIGHTALT, KEY_RIGHTMETA};

struct Extended
{
    int evdev;
    uint16_t scan;
};
// Keys the keyboard sends with the E0 prefix (Num Lock counts as one here,
// as the built-in key tables have it).
const Extended kExtended[] = {
    {KEY_KPENTER, 0x1C}, {KEY_RIGHTCTRL, 0x1D}, {KEY_KPSLASH, 0x35}, {KEY_SYSRQ, 0x37},
    {KEY_RIGHTALT, 0x38}, {KEY_NUMLOCK, 0x45}, {KEY_HOME, 0x47}, {KEY_UP, 0x48},
    {KEY_PAGEUP, 0x49}, {KEY_LEFT, 0x4B}, {KEY_RIGHT, 0x4D}, {KEY_END, 0x4F},
    {KEY_DOWN, 0x50}, {KEY_PAGEDOWN, 0x51}, {KEY_INSERT, 0x52}, {KEY_DELETE, 0x53},
    {KEY_LEFTMETA, 0x5B}, {KEY_RIGHTMETA, 0x5C}, {KEY_COMPOSE, 0x5D},
};

} // namespace

int evdevFromHidUsage(uint8_t usage)
{
    if (usage >= 0x04 && usage < 0x04 + sizeof(kHidToEvdev) / sizeof(kHidToEvdev[0]))
        return kHidToEvdev[usage - 0x04];
    if (usage >= 0xE0 && usage <= 0xE7)
        return kHidModifiers[usage - 0xE0];
    return 0;
}

ScanCode scanFromEvdev(int evdevCode)
{
    for (const Extended &e : kExtended) {
        if (e.evdev == evdevCode)
            return {e.scan, true};
    }
    // Below 0x59 the Linux codes are the set-1 make codes.
    if (evdevCode >= KEY_ESC && evdevCode <= KEY_F12 && evdevCode != 84 && evdevCode != KEY_ZENKAKUHANKAKU)
        return {static_cast<uint16_t>(evdevCode), false};
    return {};
}

int evdevFromScan(uint16_t code, bool extended)
{
    if (extended) {
        for (const Extended &e : kExtended) {
            if (e.scan == code)
                return e.evdev;
        }
        return 0;
    }
    if (code >= KEY_ESC && code <= KEY_F12 && code != 84 && code != KEY_ZENKAKUHANKAKU)
        return code;
    return 0;
}

} // namespace platform
