#pragma once
// The kernel's input interfaces under the real Linux backends. Test programs
// that link this take libevdev in statically and have open, close, read,
// write, ioctl, poll, opendir and inotify_add_watch wrapped at link time.
// While a Kernel exists, "/dev/input" is a temporary folder of event nodes
// whose devices the test plays, and "/dev/uinput" makes devices that get
// event nodes of their own; every other path and descriptor goes to the real
// calls.
//
// The rules are the input core's, evdev's and uinput's: events of types or
// codes a device lacks, key, LED and switch states that do not change,
// relative moves of 0 and frames with nothing in them are dropped; a frame
// reaches readers at its SYN_REPORT, with one time stamp; a grab sends
// everything to the grabbing reader only; LED changes written to a node go
// to the device and back to the readers (the grabbing one only, while
// grabbed), whichever file of the node holds the grab: the grab is the
// node's handle's, which every file of it writes through
// (input_inject_event); a uinput owner reads what its device is sent (LED
// changes, among them the ones it writes itself) from a queue of 16 that
// wraps over; each reader has a queue of max(8 * events per
// packet, 64) rounded up to a power of two, and when it is full what was
// unread gives way to SYN_DROPPED and the newest event; EVIOCGKEY, EVIOCGLED, EVIOCGSND and EVIOCGSW drop the
// reader's queued events of that type; an unplugged device answers ENODEV
// and polls POLLHUP | POLLERR at once, after releasing its keys; uinput takes
// event bits only before UI_DEV_CREATE and keeps the code bits of a type
// only with the type; nodes the user may not open answer EACCES, and
// writing to a node opened read-only answers EBADF; a new node takes the
// lowest number no present device has (input_get_new_minor), so a device
// plugged after an unplug can have the name the gone one had.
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
    bool readable = true;                             // the user may open the node

    // A full keyboard with LEDs; a mouse with five buttons and a wheel.
    static DeviceSpec keyboard(const std::string &name = "Test Keyboard");
    static DeviceSpec mouse(const std::string &name = "Test Mouse");
    // A node of keys and nothing else (media keys, a power button).
    static DeviceSpec keys(const std::string &name, const std::vector<uint16_t> &codes);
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

    // The node appears in the input folder; answers the device's handle,
    // which is also the number in the node's name until a name is reused.
    int plug(const DeviceSpec &shape);
    // Its keys are let up, its readers get ENODEV and the node leaves the folder.
    void unplug(int node);
    // Events from the device, as its driver reports them at once.
    void emit(int node, uint16_t type, uint16_t code, int32_t value);
    void emitAll(int node, const std::vector<Event> &events);
    // A key event with its scan code and its frame's end.
    void key(int node, uint16_t code, int32_t value);
    // Another program writes these events to the node (the X server setting
    // a keyboard's LEDs, say), through a file of its own that holds no grab.
    void writeFromSystem(int node, const std::vector<Event> &events);
    // Opening /dev/uinput fails with this error (0: it opens).
    void setUinputError(int error);
    // A system without /dev/input (no device nodes at all): before any plug.
    void removeInputFolder();

    // Someone watches the input folder for devices to come.
    bool watched() const;
    bool grabbed(int node) const;
    int readers(int node) const;
    bool keyDown(int node, uint16_t code) const;
    bool ledOn(int node, uint16_t code) const;
    // What reached the rest of the system from this node.
    std::vector<Event> systemEvents(int node) const;
    // Events sent to the device itself (LEDs), waiting until at least count came.
    std::vector<Event> writtenTo(int node, size_t count, int timeoutMs = 3000);
    // Blocks until no reader of the node has anything queued.
    bool waitRead(int node, int timeoutMs = 3000);

    int uinputCreates() const;
    int uinputDestroys() const;
    std::vector<Uinput> uinputs() const;
    // The first created uinput device whose name starts with prefix; -1 when none.
    int uinputNamed(const std::string &prefix) const;
    // What the rest of the system read from uinput device i, waiting until
    // at least count events (of type, when given) came.
    std::vector<Event> uinputEvents(int index, size_t count, int timeoutMs = 3000, int type = -1);
    // The same of every uinput device in the order they came: (device, event).
    std::vector<std::pair<int, Event>> uinputTraffic() const;

    // Implementation of the wrapped calls.
    struct State;

private:
    State *m_state;
};

// Polls until condition holds; false after the time-out.
bool eventually(const std::function<bool()> &condition, int timeoutMs = 3000);

} // namespace fakekernel
