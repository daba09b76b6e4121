#include "platform/inputcodes.h"

#include <linux/input-event-codes.h>

namespace platform {

namespace {

// Linux key codes of the HID keyboard page, usage 0x00 to 0xFF, as the
// kernel's own HID driver maps them (0 where it has none).
const uint8_t kHidToEvdev[256] = {
    0, 0, 0, 0, KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L,
    KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z, KEY_1, KEY_2,
    KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9, KEY_0, KEY_ENTER, KEY_ESC, KEY_BACKSPACE, KEY_TAB, KEY_SPACE,
    KEY_MINUS, KEY_EQUAL, KEY_LEFTBRACE,
    KEY_RIGHTBRACE, KEY_BACKSLASH, KEY_BACKSLASH, KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE, KEY_COMMA, KEY_DOT,
    KEY_SLASH, KEY_CAPSLOCK, KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12, KEY_SYSRQ, KEY_SCROLLLOCK, KEY_PAUSE, KEY_INSERT, KEY_HOME,
    KEY_PAGEUP, KEY_DELETE, KEY_END, KEY_PAGEDOWN, KEY_RIGHT,
    KEY_LEFT, KEY_DOWN, KEY_UP, KEY_NUMLOCK, KEY_KPSLASH, KEY_KPASTERISK, KEY_KPMINUS, KEY_KPPLUS, KEY_KPENTER,
    KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7,
    KEY_KP8, KEY_KP9, KEY_KP0, KEY_KPDOT, KEY_102ND, KEY_COMPOSE, KEY_POWER, KEY_KPEQUAL, KEY_F13, KEY_F14, KEY_F15,
    KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20,
    KEY_F21, KEY_F22, KEY_F23, KEY_F24, KEY_OPEN, KEY_HELP, KEY_PROPS, KEY_FRONT, KEY_STOP, KEY_AGAIN, KEY_UNDO,
    KEY_CUT, KEY_COPY, KEY_PASTE, KEY_FIND, KEY_MUTE,
    KEY_VOLUMEUP, KEY_VOLUMEDOWN, 0, 0, 0, KEY_KPCOMMA, 0, KEY_RO, KEY_KATAKANAHIRAGANA, KEY_YEN, KEY_HENKAN,
    KEY_MUHENKAN, KEY_KPJPCOMMA, 0, 0, 0,
    KEY_HANGEUL, KEY_HANJA, KEY_KATAKANA, KEY_HIRAGANA, KEY_ZENKAKUHANKAKU, 0, 0, 0, 0, 0, 0, 0, KEY_DELETE, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, KEY_KPLEFTPAREN, KEY_KPRIGHTPAREN, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, KEY_DELETE, 0, 0, 0, 0, 0, 0, 0,
    KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_LEFTALT, KEY_LEFTMETA, KEY_RIGHTCTRL, KEY_RIGHTSHIFT, KEY_RIGHTALT, KEY_RIGHTMETA,
    KEY_PLAYPAUSE, KEY_STOPCD, KEY_PREVIOUSSONG, KEY_NEXTSONG, KEY_EJECTCD, KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_MUTE,
    KEY_WWW, KEY_BACK, KEY_FORWARD, KEY_STOP, KEY_FIND, KEY_SCROLLUP, KEY_SCROLLDOWN, KEY_EDIT, KEY_SLEEP,
    KEY_COFFEE, KEY_REFRESH, KEY_CALC, 0, 0, 0, 0,
};

struct Scan
{
    int evdev;
    uint16_t scan;
    bool extended;
};
// Keys whose set-1 make code is not their Linux code: the ones sent with
// the E0 prefix (Num Lock counts as one here, as the built-in key tables
// have it; Pause is 45 without it), and those above the range where the
// two agree (F13 and up, the Japanese keys). Where two keys share a code,
// the first row is the one a code turns back into.
const Scan kScans[] = {
    {KEY_KPENTER, 0x1C, true}, {KEY_RIGHTCTRL, 0x1D, true}, {KEY_KPSLASH, 0x35, true}, {KEY_SYSRQ, 0x37, true},
    {KEY_RIGHTALT, 0x38, true}, {KEY_NUMLOCK, 0x45, true}, {KEY_PAUSE, 0x45, false}, {KEY_HOME, 0x47, true},
    {KEY_UP, 0x48, true}, {KEY_PAGEUP, 0x49, true}, {KEY_LEFT, 0x4B, true}, {KEY_RIGHT, 0x4D, true},
    {KEY_END, 0x4F, true}, {KEY_DOWN, 0x50, true}, {KEY_PAGEDOWN, 0x51, true}, {KEY_INSERT, 0x52, true},
    {KEY_DELETE, 0x53, true}, {KEY_LEFTMETA, 0x5B, true}, {KEY_RIGHTMETA, 0x5C, true}, {KEY_COMPOSE, 0x5D, true},
    {KEY_POWER, 0x5E, true}, {KEY_SLEEP, 0x5F, true}, {KEY_WAKEUP, 0x63, true},
    // Media and application keys.
    {KEY_PREVIOUSSONG, 0x10, true}, {KEY_NEXTSONG, 0x19, true}, {KEY_MUTE, 0x20, true}, {KEY_CALC, 0x21, true},
    {KEY_PLAYPAUSE, 0x22, true}, {KEY_STOPCD, 0x24, true}, {KEY_VOLUMEDOWN, 0x2E, true},
    {KEY_VOLUMEUP, 0x30, true}, {KEY_HOMEPAGE, 0x32, true}, {KEY_SEARCH, 0x65, true}, {KEY_BOOKMARKS, 0x66, true},
    {KEY_REFRESH, 0x67, true}, {KEY_STOP, 0x68, true}, {KEY_FORWARD, 0x69, true}, {KEY_BACK, 0x6A, true},
    {KEY_COMPUTER, 0x6B, true}, {KEY_MAIL, 0x6C, true}, {KEY_MEDIA, 0x6D, true},
    // F13 to F24.
    {KEY_F13, 0x64, false}, {KEY_F14, 0x65, false}, {KEY_F15, 0x66, false}, {KEY_F16, 0x67, false},
    {KEY_F17, 0x68, false}, {KEY_F18, 0x69, false}, {KEY_F19, 0x6A, false}, {KEY_F20, 0x6B, false},
    {KEY_F21, 0x6C, false}, {KEY_F22, 0x6D, false}, {KEY_F23, 0x6E, false}, {KEY_F24, 0x76, false},
    // Japanese and Korean keys.
    {KEY_KATAKANAHIRAGANA, 0x70, false}, {KEY_RO, 0x73, false}, {KEY_HENKAN, 0x79, false},
    {KEY_MUHENKAN, 0x7B, false}, {KEY_YEN, 0x7D, false}, {KEY_KPJPCOMMA, 0x5C, false},
    {KEY_KATAKANA, 0x78, false}, {KEY_HIRAGANA, 0x77, false}, {KEY_ZENKAKUHANKAKU, 0x76, false},
    {KEY_HANJA, 0xF1, false}, {KEY_HANGEUL, 0xF2, false},
};

// Below this the Linux codes are the set-1 make codes, apart from the keys
// of kScans and the two codes Linux leaves unused there.
bool plainRange(int code) { return code >= KEY_ESC && code <= KEY_F12 && code != 84 && code != KEY_ZENKAKUHANKAKU; }

} // namespace

int evdevFromHidUsage(uint8_t usage) { return kHidToEvdev[usage]; }

ScanCode scanFromEvdev(int evdevCode)
{
    for (const Scan &s : kScans) {
        if (s.evdev == evdevCode)
            return {s.scan, s.extended};
    }
    if (plainRange(evdevCode))
        return {static_cast<uint16_t>(evdevCode), false};
    return {};
}

int evdevFromScan(uint16_t code, bool extended)
{
    for (const Scan &s : kScans) {
        if (s.scan == code && s.extended == extended)
            return s.evdev;
    }
    if (!extended && plainRange(code))
        return code;
    return 0;
}

} // namespace platform
