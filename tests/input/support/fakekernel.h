#pragma once
// The kernel's input interfaces under the real Linux backends. Test programs
// that link this take libevdev in statically and have open, close, ioctl,
// write, opendir and inotify_add_watch wrapped at link time. While a Kernel
// exists, "/dev/input" is a temporary folder whose event nodes are socket
// pairs (the test plays the device at one end) and "/dev/uinput" makes
// devices whose event bits and events are recorded; every other path and
// descriptor goes to the real calls.
#include <linux/input.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fakekernel {

struct DeviceSpec
{
    std::string name;
    input_id id{BUS_USB, 0x046d, 0xc31c, 0x0110};
    std::vector<std::pair<uint16_t, uint16_t>> codes; // (type, code); the types follow
    bool autorepeat = true;                           // EV_REP, as a keyboard has it

    // A full keyboard with LEDs; a mouse with five buttons and a wheel.
    static DeviceSpec keyboard(const std::string &name = "Test Keyboard");
    static DeviceSpec mouse(const std::string &name = "Test Mouse");
};

struct Event
{
    uint16_t type;
    uint16_t code;
    int32_t value;
    bool operator==(const Event &o) const { return type == o.type && code == o.code && value == o.value; }
};
std::ostream &operator<<(std::ostream &os, const Event &e);
// Only the events of one type (the key events of a stream, say).
std::vector<Event> only(const std::vector<Event> &events, uint16_t type);

struct Uinput
{
    std::string name;
    input_id id{};
    std::set<int> types;
    std::map<int, std::set<int>> codes; // type -> codes
    bool created = false;
    bool destroyed = false;
    int node = 0; // its event node once created
};

class Kernel
{
public:
    Kernel();
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    // The node appears in the input folder; answers its number.
    int plug(const DeviceSpec &spec);
    // Its readers see the end of the stream; the node leaves the folder.
    void unplug(int node);
    // One event from the device: to the grabbing reader only while grabbed,
    // else to every reader and to the rest of the system.
    void emit(int node, uint16_t type, uint16_t code, int32_t value);
    // Events that come at once: the reader finds them all in one read.
    void emitAll(int node, const std::vector<Event> &events);
    // A key event and its frame's end.
    void key(int node, uint16_t code, int32_t value);
    // The state EVIOCGKEY reports, changed without an event.
    void setKeyState(int node, uint16_t code, bool down);
    // The readers' buffers overflowed: they get SYN_DROPPED.
    void dropEvents(int node);

    // Someone watches the input folder for devices to come.
    bool watched() const;
    bool grabbed(int node) const;
    int readers(int node) const;
    // What reached the rest of the system from this device.
    std::vector<Event> systemEvents(int node) const;
    // Events written to the device by its readers (LEDs), waiting until at
    // least count of them came.
    std::vector<Event> writtenTo(int node, size_t count, int timeoutMs = 3000);

    int uinputCreates() const;
    int uinputDestroys() const;
    std::vector<Uinput> uinputs() const;
    // The first created uinput device whose name starts with prefix; -1 when none.
    int uinputNamed(const std::string &prefix) const;
    // Events written to uinput device i, waiting until at least count came.
    std::vector<Event> uinputEvents(int index, size_t count, int timeoutMs = 3000);
    // What the kernel hands the owner of uinput device i to read (LED requests).
    void toUinputOwner(int index, uint16_t type, uint16_t code, int32_t value);

    // Implementation of the wrapped calls.
    struct State;

private:
    State *m_state;
};

// Polls until condition holds; false after the time-out.
bool eventually(const std::function<bool()> &condition, int timeoutMs = 3000);

} // namespace fakekernel
