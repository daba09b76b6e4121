#pragma once
// The keyboard/mouse filter the virtual drive sits on: strokes of every
// keyboard (devices 1-10) and mouse (11-20) that match a filter are held back
// and delivered to the caller, who swallows them or sends them on. Strokes
// that match no filter pass on by themselves.
#include "platform/inputcodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr int kFilterMaxDevices = 20;
inline bool isFilterKeyboard(int device) { return device >= 1 && device <= 10; }
inline bool isFilterMouse(int device) { return device >= 11 && device <= 20; }

// Keyboard state bits.
constexpr uint16_t kKeyUp = 0x01;
constexpr uint16_t kKeyE0 = 0x02;
// Mouse button state bits: down, then up, for each button.
constexpr uint16_t kMouseLeftDown = 0x001, kMouseLeftUp = 0x002;
constexpr uint16_t kMouseRightDown = 0x004, kMouseRightUp = 0x008;
constexpr uint16_t kMouseMiddleDown = 0x010, kMouseMiddleUp = 0x020;
constexpr uint16_t kMouseButton4Down = 0x040, kMouseButton4Up = 0x080;
constexpr uint16_t kMouseButton5Down = 0x100, kMouseButton5Up = 0x200;
constexpr uint16_t kMouseWheel = 0x400;

struct KeyStroke
{
    uint16_t code = 0;
    uint16_t state = 0;
    uint32_t information = 0; // kKeyRepeat for a key held down
};
constexpr uint32_t kKeyRepeat = 2;

struct MouseStroke
{
    uint16_t state = 0;
    int16_t rolling = 0;
    int32_t x = 0;
    int32_t y = 0;
};

struct Stroke
{
    KeyStroke key;     // keyboard devices
    MouseStroke mouse; // mouse devices
    bool operator==(const Stroke &o) const
    {
        return key.code == o.key.code && key.state == o.key.state && key.information == o.key.information
               && mouse.state == o.mouse.state
               && mouse.rolling == o.mouse.rolling && mouse.x == o.mouse.x && mouse.y == o.mouse.y;
    }
};

// What a context could open of the machine's input devices.
struct FilterAccess
{
    int devices = 0;         // keyboards and mice taken on now
    int refused = 0;         // device nodes the user may not open
    std::string refusedPath; // the first of them
    int refusedError = 0;    // and why
    int busy = 0;            // keyboards and mice another program holds
    std::string busyPath;    // the first of them
};

// Told from inside wait(): a device another program holds (trouble), or one
// taken after all.
using FilterNotice = std::function<void(bool trouble, const std::string &text)>;

class FilterContext
{
public:
    virtual ~FilterContext() = default;
    // Only strokes with these state bits are delivered for the class (for
    // keyboards any bit set, 0xFFFF for all).
    virtual void setFilter(bool keyboards, uint16_t bits) = 0;
    // Blocks until a device has a stroke; its number, or 0 once interrupted
    // or when no stroke can come any more.
    virtual int wait() = 0;
    // 1 when a stroke was read, 0 or less when none can be.
    virtual int receive(int device, Stroke &stroke) = 0;
    virtual bool send(int device, const Stroke &stroke) = 0;
    // From any thread: makes wait() answer 0 from now on.
    virtual void interrupt() = 0;
    // From any thread: the keys the caller remaps, as (scan code, E0). A
    // device with keys but no letters (media and system keys) is taken on
    // only for one of them. Devices another program held are tried again.
    virtual void setRemappedKeys(const std::vector<ScanCode> &) {}
    // From any thread: what the devices looked like once the look that
    // setRemappedKeys asked for is done, waiting up to waitMs for it.
    virtual FilterAccess access(int waitMs) const { return {}; }
    // Before the first wait(); devices another program holds already are
    // told at once.
    virtual void setNotice(FilterNotice) {}
};

using FilterContextFactory = std::function<std::unique_ptr<FilterContext>()>;
// A context over the machine's keyboards and mice; null without access.
std::unique_ptr<FilterContext> createFilterContext();
void setFilterContextFactory(FilterContextFactory factory); // empty: evdev
std::unique_ptr<FilterContext> makeEvdevFilterContext();

} // namespace platform
