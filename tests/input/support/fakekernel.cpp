/*
 * Imitates the evdev and uinput interfaces of Linux inside one process, so that input code can run
 * without devices or privileges. The __wrap_ functions receive the program's file calls, hand
 * those that concern event nodes or /dev/uinput to Kernel::State, and pass the others to the
 * __real_ functions. An event enters through Kernel::emit or a write, is filtered against the
 * device's state, gathers in a frame, and is queued for the readers once the frame ends. One mutex
 * guards that state, and a condition variable wakes the tests that wait on it. A Kernel must exist
 * before the program opens its files, and only one may exist at a time.
 */
#include "fakekernel.h"

#include <linux/uinput.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

extern "C" {
// With the linker's --wrap option, calls to open arrive at __wrap_open while __real_open still
// names the library's function. Code that runs under State::lock has to use the __real_ names:
// __wrap_close and its siblings take that lock, which is not recursive, and would deadlock.
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_read(int fd, void *buffer, size_t size);
ssize_t __real_write(int fd, const void *buffer, size_t size);
int __real_poll(pollfd *fds, nfds_t count, int timeout);
DIR *__real_opendir(const char *name);
int __real_inotify_add_watch(int fd, const char *path, uint32_t mask);
}

namespace fakekernel {

namespace {

// Only compared with the paths a program passes. The node files themselves lie in the temporary
// folder the Kernel constructor makes.
const std::string kInputFolder = "/dev/input";
const std::string kUinput = "/dev/uinput";

// Where an event goes, as the input core decides it (INPUT_IGNORE_EVENT,
// INPUT_PASS_TO_DEVICE, INPUT_PASS_TO_HANDLERS, INPUT_FLUSH).
constexpr unsigned kIgnore = 0, kToDevice = 1, kToHandlers = 2, kFlush = 4, kToAll = kToDevice | kToHandlers;

// What a uinput owner can have unread before the oldest is written over
// (UINPUT_BUFFER_SIZE: uinput_dev_event moves its head without a check).
constexpr unsigned kUinputQueue = 16;

using Bits = std::bitset<KEY_CNT>;

// Answers the highest code of a type. Types that fall to the default have no bitmap of codes here,
// and evdevIoctl uses the 0 to refuse EVIOCGBIT for them.
unsigned maxCode(unsigned type)
{
    switch (type) {
    case EV_SYN: return EV_MAX; // the bitmap of types
    case EV_KEY: return KEY_MAX;
    case EV_REL: return REL_MAX;
    case EV_ABS: return ABS_MAX;
    case EV_MSC: return MSC_MAX;
    case EV_LED: return LED_MAX;
    case EV_SND: return SND_MAX;
    case EV_FF: return FF_MAX;
    case EV_SW: return SW_MAX;
    default: return 0;
    }
}

// A bitmap as the kernel copies it out (evdev's bits_to_user): whole longs
// up to the highest bit, cut to the caller's size; answers the bytes copied.
int bitsToUser(const Bits &bits, unsigned maxBit, size_t size, void *out)
{
    // For KEY_MAX, 767, this is (767 + 63) / 64 = 12 longs or 96 bytes; for LED_MAX, 15, it is one
    // long. A caller that offers 4 bytes gets just 4.
    const size_t bytes = std::min(size, (maxBit + 63) / 64 * sizeof(long));
    std::memset(out, 0, bytes);
    // The second condition keeps the writes inside a buffer shorter than the bitmap.
    for (unsigned bit = 0; bit <= maxBit && bit / 8 < bytes; ++bit) {
        if (bits[bit])
            static_cast<uint8_t *>(out)[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return int(bytes);
}

// Whole microseconds since the clock's start; the nanoseconds left over are cut off.
int64_t nowMicros(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// 1500000 becomes 1 second and 500000 microseconds.
timeval toTimeval(int64_t micros) { return timeval{time_t(micros / 1000000), suseconds_t(micros % 1000000)}; }

// The descriptor a program holds is one end of a socket pair. A byte waits
// in it while the file has something to read, and the other end closes when
// the device goes, so that the real poll wakes as it would for the file.
struct Signal
{
    // -1 once hung up, which turns later calls of set and hangUp into no-ops.
    int kernelFd = -1;
    // The number the program got from open. It is closed by the program's own close through
    // __wrap_close, not by this struct, which can therefore be copied freely.
    int clientFd = -1;
    // Whether the byte is in the socket now, so at most one ever waits there.
    bool raised = false;

    // Has to be called after each change to the queue it mirrors, with the queue's present
    // readiness. Calls that change nothing cost no system call.
    void set(bool readable)
    {
        if (kernelFd < 0)
            return;
        if (readable && !raised) {
            const char b = 0;
            // A failed write leaves raised false, so the next call tries again.
            raised = __real_write(kernelFd, &b, 1) == 1;
        } else if (!readable && raised) {
            char b;
            // The byte is taken back from the program's end, where it lies. That end may be
            // blocking, hence MSG_DONTWAIT: the caller holds the state's lock and must not stall.
            raised = ::recv(clientFd, &b, 1, MSG_DONTWAIT) != 1;
        }
    }
    // Closing this end makes a poll on the program's end wake with a hang-up, also when it was
    // already waiting.
    void hangUp()
    {
        if (kernelFd >= 0)
            __real_close(kernelFd);
        // Forgetting the number keeps a second hangUp from closing some other file that has been
        // given it since.
        kernelFd = -1;
    }
};

// Makes the descriptor behave as the open flags ask. On failure errno is the one socketpair set,
// and the caller's open answers -1 with it.
bool makeSignal(int flags, Signal &signal)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // The program's end keeps its own O_NONBLOCK flag, which read later looks up. The other end is
    // set non-blocking in any case, because set writes to it under the lock.
    signal.clientFd = fds[0];
    signal.kernelFd = fds[1];
    ::fcntl(signal.kernelFd, F_SETFL, O_NONBLOCK);
    if (flags & O_NONBLOCK)
        ::fcntl(signal.clientFd, F_SETFL, O_NONBLOCK);
    // Both ends were made close-on-exec; the program's loses that unless it asked for it.
    if (!(flags & O_CLOEXEC))
        ::fcntl(signal.clientFd, F_SETFD, 0);
    return true;
}

// Asked afresh at each read, so a flag the program changes later with fcntl counts too.
bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// One open file of an event node, with its queue (evdev_client).
struct Client
{
    // Key into State::nodes, not the number in the node's name.
    int node = -1;
    bool canRead = true;
    bool canWrite = false;
    Signal signal;
    std::vector<input_event> buffer; // a power of two long
    // A reader may take what lies from tail up to packetHead. What lies from packetHead up to head
    // belongs to a frame whose SYN_REPORT has not come yet. Equal head and tail mean an empty
    // queue.
    unsigned head = 0, tail = 0, packetHead = 0;
    clockid_t clock = CLOCK_REALTIME;

    // Works only for a power of two: with 64 entries it is 63, and (63 + 1) & 63 wraps to 0.
    unsigned mask() const { return unsigned(buffer.size()) - 1; }
    bool readable() const { return packetHead != tail; }

    // evdev's __pass_event.
    void pass(const input_event &e)
    {
        // The event is stored before the overflow check, so the newest one always survives.
        buffer[head++] = e;
        head &= mask();
        if (head == tail) {
            // Full: what was unread gives way to SYN_DROPPED and the newest event.
            tail = (head - 2) & mask();
            // Say the event went to slot 4 and head, now 5, met tail at 5. Tail becomes 3, slot 3
            // holds SYN_DROPPED and slot 4 the new event; all older ones are gone. With packetHead
            // at 3 nothing is readable until a SYN_REPORT comes.
            buffer[tail] = input_event{e.time, EV_SYN, SYN_DROPPED, 0};
            packetHead = tail;
        }
        if (e.type == EV_SYN && e.code == SYN_REPORT)
            packetHead = head;
    }

    // evdev's __evdev_queue_syn_dropped.
    void queueDropped()
    {
        // packetHead stays behind the entry, so the reader sees SYN_DROPPED only together with the
        // next frame that is completed.
        buffer[head] = input_event{toTimeval(nowMicros(clock)), EV_SYN, SYN_DROPPED, 0};
        head = (head + 1) & mask();
        if (head == tail) {
            tail = (head - 1) & mask();
            packetHead = tail;
        }
    }

    // Drops the queued events of one type, and the frames left empty
    // (evdev's __evdev_flush_queue).
    void flushType(uint16_t type)
    {
        // Compacts the queue in place. The write position never gets ahead of the read position,
        // so no entry is overwritten before it was looked at.
        unsigned to = tail;
        packetHead = tail;
        // Counts what was kept since the last report. Flushing EV_KEY from MSC, KEY, SYN, KEY, SYN
        // keeps MSC and the first SYN; the second frame is then empty and loses its SYN as well.
        unsigned inFrame = 1; // a leading SYN_REPORT stays
        for (unsigned i = tail; i != head; i = (i + 1) & mask()) {
            const input_event e = buffer[i];
            const bool report = e.type == EV_SYN && e.code == SYN_REPORT;
            if (e.type == type)
                continue;
            if (report && !inFrame)
                continue;
            buffer[to] = e;
            ++inFrame;
            to = (to + 1) & mask();
            if (report) {
                inFrame = 0;
                // Moves only past a kept report, so the rest of an unfinished frame stays
                // unreadable.
                packetHead = to;
            }
        }
        head = to;
    }
};

// One device, plugged in by a test or made through uinput. It stays in State::nodes after it has
// gone, so its recorded events can still be asked for.
struct Node
{
    DeviceSpec shape;
    Bits bits[EV_CNT]; // bits[EV_SYN] are the types
    // The present state: which keys are down, which LEDs, sounds and switches are on.
    Bits key, led, snd, sw;
    bool gone = false;
    // The number in the node's name. A later device may take it over once this one has gone,
    // unlike the key in State::nodes.
    int minor = -1;
    std::vector<int> clients; // descriptors, in the order they opened
    // -1 while nobody grabs. Otherwise frames go to this descriptor alone, and system gets
    // nothing.
    int grab = -1;            // the grabbing descriptor
    std::vector<Event> frame; // held until the frame ends
    unsigned maxValues = 10;
    unsigned bufferSize = 64;
    std::vector<Event> system; // what the rest of the system read
    std::vector<Event> device; // what was sent to the device itself
    // Index into State::uinputs, or -1 for a device plugged in by a test.
    int uinput = -1;           // the uinput file that made it

    bool hasType(unsigned type) const { return type < EV_CNT && bits[EV_SYN][type]; }
    // Tests the type first, then the range, so that a code beyond the type's maximum is simply
    // absent.
    bool has(unsigned type, unsigned code) const { return hasType(type) && code <= maxCode(type) && bits[type][code]; }

    // Computes everything anew from the bits, so it can run again, as it does when UI_DEV_CREATE
    // has added types that have no codes.
    void setUp()
    {
        bits[EV_SYN][EV_SYN] = true;
        bits[EV_KEY][KEY_RESERVED] = false;
        // Events per frame as the input core estimates them, which sizes
        // each reader's queue (input_estimate_events_per_packet,
        // evdev_compute_buffer_size).
        unsigned events = 1 + 7;
        if (hasType(EV_ABS))
            events += unsigned(bits[EV_ABS].count());
        if (hasType(EV_REL))
            events += unsigned(bits[EV_REL].count());
        // A mouse with three EV_REL codes gives 8 + 3 = 11 events and room for 13 values; 11 * 8 =
        // 88 then rounds up to a queue of 128. A keyboard without axes gets 8, 10 and 64.
        maxValues = events + 2;
        bufferSize = 1;
        while (bufferSize < std::max(events * 8, 64u))
            bufferSize *= 2;
    }
};

// One open of /dev/uinput. The entry outlives its descriptor, because nodes and State::created
// refer to it by index.
struct UinputFile
{
    Uinput device;
    // Set by UI_DEV_SETUP or by writing a uinput_user_dev; UI_DEV_CREATE is refused before that.
    bool setUp = false;
    bool canRead = true;
    bool canWrite = true;
    // Position among the devices created so far, the index the tests use; -1 until UI_DEV_CREATE.
    int createdIndex = -1;
    Signal signal;
    input_event queue[kUinputQueue] = {};
    // Ring positions modulo kUinputQueue; equal means nothing to read.
    unsigned head = 0, tail = 0;
};

} // namespace

// Everything the imitated kernel knows. open, close, ioctl, read and write take the lock
// themselves; the other methods that touch devices or files expect the caller to hold it.
struct Kernel::State
{
    mutable std::mutex lock;
    // Notified when events are recorded or read and when a file of a node closes or its device
    // goes; writtenTo, waitRead and uinputEvents wait on it.
    std::condition_variable changed;
    std::string folder;
    // Entries are never erased, and a map does not move its elements, so a Node reference stays
    // good while devices are added.
    std::map<int, Node> nodes;
    int nextNode = 0;
    std::map<int, Client> clients; // by descriptor
    // Grows with each open, which can move the elements. Keep indexes across calls, not
    // references.
    std::vector<UinputFile> uinputs;
    std::map<int, size_t> uinputOfFd;
    std::vector<size_t> created; // uinput files in creation order
    // Pairs of createdIndex and event, in one order over all uinput devices.
    std::vector<std::pair<int, Event>> traffic;
    int creates = 0;
    int destroys = 0;
    int uinputError = 0;
    // The last stamps given out on each clock, from which passValues makes the next ones strictly
    // later.
    int64_t lastReal = 0, lastMono = 0;
    // Atomic because __wrap_inotify_add_watch sets it and Kernel::watched reads it without the
    // lock.
    std::atomic<bool> watched{false};

    std::string nodePath(int node) const { return folder + "/event" + std::to_string(nodes.at(node).minor); }

    // Creates the empty file by which directory listings and inotify notice the device. Nothing is
    // ever read from it, since opens of the node are answered by State::open.
    void touch(int node)
    {
        const int fd = __real_open(nodePath(node).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            __real_close(fd);
    }

    // Returns the key of the new node, which is never used again. The caller still has to call
    // touch to make the node visible in the folder.
    int addNode(const DeviceSpec &shape, int uinput)
    {
        const int number = nextNode++;
        // The name's number: the lowest that no present device has.
        int minor = 0;
        // Each pass tries one number and moves on by one if it was taken. With event0 and event2
        // present, the first pass finds 0 used and the second ends with 1.
        for (bool used = true; used; minor += used) {
            used = false;
            for (const auto &o : nodes)
                used = used || (!o.second.gone && o.second.minor == minor);
        }
        Node &n = nodes[number];
        n.minor = minor;
        n.shape = shape;
        n.uinput = uinput;
        for (const auto &c : shape.codes) {
            // Codes out of range are skipped. Listing a code also switches on its type.
            if (c.first < EV_CNT && c.second <= maxCode(c.first)) {
                n.bits[EV_SYN][c.first] = true;
                n.bits[c.first][c.second] = true;
            }
        }
        if (shape.autorepeat)
            n.bits[EV_SYN][EV_REP] = true;
        n.setUp();
        return number;
    }

    // A state that changes goes this way; one that stays is dropped.
    static unsigned change(Bits &state, uint16_t code, int32_t value, unsigned way)
    {
        // Pressing a key that is already down, or letting go of one that is up, changes nothing
        // and is ignored.
        if (state[code] == (value != 0))
            return kIgnore;
        state.flip(code);
        return way;
    }

    // Which way one event goes, updating the device's state (the input
    // core's input_get_disposition).
    static unsigned disposition(Node &n, uint16_t type, uint16_t code, int32_t value)
    {
        // The result says who gets the event: the device's own driver, the readers, or both, and
        // whether it closes the frame. Codes the device does not have are ignored.
        switch (type) {
        case EV_SYN:
            if (code == SYN_CONFIG)
                return kToAll;
            if (code == SYN_REPORT)
                return kToHandlers | kFlush;
            if (code == SYN_MT_REPORT)
                return kToHandlers;
            return kIgnore;
        case EV_KEY:
            if (!n.has(type, code))
                return kIgnore;
            if (value == 2)
                return kToHandlers; // repeats leave the state alone
            return change(n.key, code, value, kToHandlers);
        case EV_SW:
            return n.has(type, code) ? change(n.sw, code, value, kToHandlers) : kIgnore;
        case EV_ABS:
            return n.has(type, code) ? kToHandlers : kIgnore;
        case EV_REL:
            // A relative movement of zero says nothing and is dropped, whereas an absolute value
            // passes each time, even unchanged.
            return n.has(type, code) && value ? kToHandlers : kIgnore;
        case EV_MSC:
            return n.has(type, code) ? kToAll : kIgnore;
        case EV_LED:
            return n.has(type, code) ? change(n.led, code, value, kToAll) : kIgnore;
        case EV_SND:
            if (!n.has(type, code))
                return kIgnore;
            // Unlike LEDs, sounds go on even if the state stays the same.
            n.snd[code] = value != 0;
            return kToAll;
        case EV_REP:
            return code <= REP_MAX && value >= 0 ? kToAll : kIgnore;
        case EV_FF:
            return value >= 0 ? kToAll : kIgnore;
        case EV_PWR:
            return kToAll;
        default:
            return kIgnore;
        }
    }

    // One event into the device, from its driver or, through inject, from a
    // program (input_event, input_handle_event).
    void handle(Node &n, uint16_t type, uint16_t code, int32_t value)
    {
        // Events for a device that has gone vanish without an error, so a test may still emit
        // after unplug.
        if (n.gone || !n.hasType(type))
            return;
        const unsigned d = disposition(n, type, code, value);
        if (d == kIgnore)
            return;
        dispose(n, d, {type, code, value});
    }

    // An event a program writes to a node (evdev_write). input_inject_event
    // drops it only while a handle other than the writer's holds the device;
    // every file of the node writes through the node's one handle, which is
    // also the one its grab holds, so the write goes on whoever grabbed.
    void inject(Node &n, const Event &e) { handle(n, e.type, e.code, e.value); }

    // To the driver (uinput_dev_event for a uinput device) and into the
    // frame, which goes on at its end or once full (input_handle_event).
    void dispose(Node &n, unsigned d, const Event &e)
    {
        if (d & kToDevice) {
            n.device.push_back(e);
            // This is how the program that made a uinput device learns of an LED that someone
            // switched on its node.
            if (n.uinput >= 0)
                toOwner(uinputs[size_t(n.uinput)], e);
            changed.notify_all();
        }
        if (d & kToHandlers)
            n.frame.push_back(e);
        if (d & kFlush) {
            // A SYN_REPORT on its own is a frame without content and reaches nobody.
            if (n.frame.size() >= 2)
                passValues(n);
            n.frame.clear();
        } else if (n.frame.size() >= n.maxValues - 2) {
            // With maxValues 10 the eighth event closes the frame early: a report is added, the
            // nine go out, and the events that follow start a new frame.
            n.frame.push_back({EV_SYN, SYN_REPORT, 0});
            passValues(n);
            n.frame.clear();
        }
    }

    // A frame reaches the readers (only the grabbing one while grabbed:
    // evdev_events) with one time stamp. The kernel's stamps never go back;
    // here each is also strictly after the one before, so that which of two
    // devices' frames came first does not rest on which is read first.
    void passValues(Node &n)
    {
        int64_t real = nowMicros(CLOCK_REALTIME), mono = nowMicros(CLOCK_MONOTONIC);
        // If the last stamp was 1000 and the clock still says 1000, the frame gets 1001.
        real = lastReal = std::max(real, lastReal + 1);
        mono = lastMono = std::max(mono, lastMono + 1);
        for (int fd : n.clients) {
            // Each reader gets the stamp of the clock it chose with EVIOCSCLOCKID.
            if (n.grab == -1 || n.grab == fd)
                deliver(clients.at(fd), n.frame, toTimeval(clients.at(fd).clock == CLOCK_REALTIME ? real : mono));
        }
        // What a grabbing reader takes does not reach the rest of the system, so it is recorded
        // neither here nor in traffic.
        if (n.grab == -1) {
            n.system.insert(n.system.end(), n.frame.begin(), n.frame.end());
            if (n.uinput >= 0) {
                for (const Event &e : n.frame)
                    traffic.emplace_back(uinputs[size_t(n.uinput)].createdIndex, e);
            }
        }
        changed.notify_all();
    }

    // evdev_pass_values.
    static void deliver(Client &c, const std::vector<Event> &frame, timeval time)
    {
        for (const Event &e : frame) {
            if (e.type == EV_SYN && e.code == SYN_REPORT && c.packetHead == c.head)
                continue; // nothing since the last frame
            c.pass(input_event{time, e.type, e.code, e.value});
        }
        // Raised after the whole frame is queued, so a poll never wakes for half of one.
        c.signal.set(c.readable());
    }

    // uinput_dev_event: stamped on the monotonic clock.
    static void toOwner(UinputFile &f, const Event &e)
    {
        f.queue[f.head] = input_event{toTimeval(nowMicros(CLOCK_MONOTONIC)), e.type, e.code, e.value};
        f.head = (f.head + 1) % kUinputQueue;
        f.signal.set(f.head != f.tail);
    }

    // The device goes: held keys are let up for the readers
    // (input_disconnect_device), then its files answer ENODEV and hang up
    // (evdev_mark_dead, evdev_hangup).
    void disconnect(int number)
    {
        // Does nothing for an unknown or departed device, so unplug and destroyUinput may both
        // come here.
        auto it = nodes.find(number);
        if (it == nodes.end() || it->second.gone)
            return;
        Node &n = it->second;
        // The releases have to go out before gone and grab are changed: passValues still honours
        // the grab, so a grabbing reader alone learns of them.
        for (unsigned code = 0; code < KEY_CNT; ++code) {
            if (n.key[code]) {
                n.key[code] = false;
                dispose(n, kToHandlers, {EV_KEY, uint16_t(code), 0});
            }
        }
        // Closes the frame of releases. If no key was held and no frame was pending, the report
        // stands alone and dispose drops it.
        dispose(n, kToHandlers | kFlush, {EV_SYN, SYN_REPORT, 1});
        n.gone = true;
        n.grab = -1;
        for (int fd : n.clients) {
            Client &c = clients.at(fd);
            // The Client entries remain until the program closes its descriptors. Until then its
            // ioctls, reads and writes get ENODEV.
            c.signal.hangUp();
        }
        ::unlink(nodePath(number).c_str());
        changed.notify_all();
    }

    // Answers the open when the path is ours; result is the descriptor or -1.
    bool open(const std::string &path, int flags, int &result)
    {
        std::lock_guard<std::mutex> guard(lock);
        const int access = flags & O_ACCMODE;
        result = -1;
        if (path == kUinput) {
            // Lets a test have the open of /dev/uinput fail with an error of its choice.
            if (uinputError) {
                errno = uinputError;
                return true;
            }
            UinputFile f;
            f.canRead = access != O_WRONLY;
            f.canWrite = access != O_RDONLY;
            if (!makeSignal(flags, f.signal))
                return true;
            result = f.signal.clientFd;
            // Taken before push_back, so the present size is the index the new entry will get.
            uinputOfFd[result] = uinputs.size();
            uinputs.push_back(f);
            return true;
        }
        const std::string prefix = kInputFolder + "/event";
        if (path.compare(0, prefix.size(), prefix) != 0)
            return false;
        char *end = nullptr;
        const long minor = std::strtol(path.c_str() + prefix.size(), &end, 10);
        auto it = nodes.begin();
        // Nodes that have gone are passed over, because a present device may carry the same
        // number.
        while (it != nodes.end() && (it->second.gone || it->second.minor != minor))
            ++it;
        const int number = it == nodes.end() ? -1 : it->first;
        // Letters after the number, or a number no present device has, answer ENOENT as an absent
        // file would.
        if (!end || *end || it == nodes.end() || it->second.gone) {
            errno = ENOENT;
            return true;
        }
        if (!it->second.shape.readable) {
            errno = EACCES;
            return true;
        }
        Client c;
        c.node = int(number);
        c.canRead = access != O_WRONLY;
        c.canWrite = access != O_RDONLY;
        // Each open file has a queue of its own and starts empty: it sees only the frames passed
        // after this point.
        c.buffer.resize(it->second.bufferSize);
        if (!makeSignal(flags, c.signal))
            return true;
        result = c.signal.clientFd;
        clients[result] = c;
        it->second.clients.push_back(result);
        return true;
    }

    // Reached from UI_DEV_DESTROY and from close. Whichever comes first does the work and is
    // counted; the other finds destroyed set.
    void destroyUinput(UinputFile &f)
    {
        if (!f.device.created || f.device.destroyed)
            return;
        f.device.destroyed = true;
        ++destroys;
        disconnect(f.device.node);
    }

    // Removes our record of the descriptor and says whether there was one. The descriptor itself
    // is closed afterwards by __wrap_close.
    bool close(int fd)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto c = clients.find(fd);
        if (c != clients.end()) {
            Node &node = nodes.at(c->second.node);
            // passValues looks up each listed descriptor in clients with at, so both entries have
            // to go together.
            node.clients.erase(std::find(node.clients.begin(), node.clients.end(), fd));
            if (node.grab == fd)
                node.grab = -1; // a grab ends with its file
            c->second.signal.hangUp();
            clients.erase(c);
            // waitRead may have been waiting for just this reader.
            changed.notify_all();
            return true;
        }
        auto u = uinputOfFd.find(fd);
        if (u != uinputOfFd.end()) {
            UinputFile &f = uinputs[u->second];
            // Closing the uinput file takes its device away, even without UI_DEV_DESTROY.
            destroyUinput(f);
            f.signal.hangUp();
            uinputOfFd.erase(u);
            return true;
        }
        return false;
    }

    // Sets errno and gives the -1 of a failed system call, so that callers can fail in one
    // statement.
    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    // Answers the requests on an event node. The fixed ones are matched whole; those whose number
    // carries the caller's buffer size are compared afterwards without it.
    int evdevIoctl(int fd, Client &c, unsigned long request, void *arg)
    {
        Node &node = nodes.at(c.node);
        if (node.gone)
            return fail(ENODEV);
        switch (request) {
        case EVIOCGVERSION:
            *static_cast<int *>(arg) = EV_VERSION;
            return 0;
        case EVIOCGID:
            *static_cast<input_id *>(arg) = node.shape.id;
            return 0;
        case EVIOCGREP:
            if (!node.hasType(EV_REP))
                return fail(ENOSYS);
            // The delay before the first repeat, then the time between repeats, both in
            // milliseconds.
            static_cast<unsigned *>(arg)[0] = 250;
            static_cast<unsigned *>(arg)[1] = 33;
            return 0;
        case EVIOCGRAB: // evdev_grab, evdev_ungrab
            // The argument itself is the switch: non-null grabs, null lets go. A second grab fails
            // with EBUSY even from the file that holds the first, and only the holder can let go.
            if (arg) {
                if (node.grab != -1)
                    return fail(EBUSY);
                node.grab = fd;
            } else {
                if (node.grab != fd)
                    return fail(EINVAL);
                node.grab = -1;
            }
            return 0;
        case EVIOCSCLOCKID: { // evdev_set_clk_type
            const int id = *static_cast<const int *>(arg);
            if (id != CLOCK_REALTIME && id != CLOCK_MONOTONIC && id != CLOCK_BOOTTIME)
                return fail(EINVAL);
            // CLOCK_BOOTTIME is accepted but stamped as monotonic, since passValues tells just two
            // clocks apart.
            const clockid_t clock = id == CLOCK_REALTIME ? CLOCK_REALTIME : CLOCK_MONOTONIC;
            if (c.clock != clock) {
                c.clock = clock;
                // What was queued under the other clock goes.
                if (c.head != c.tail) {
                    // The queue is emptied first, so that SYN_DROPPED is the one entry left in it.
                    c.packetHead = c.head = c.tail;
                    c.queueDropped();
                }
                c.signal.set(c.readable());
            }
            return 0;
        }
        default:
            break;
        }
        const size_t size = _IOC_SIZE(request);
        // EVIOCGKEY(96) and EVIOCGKEY(8) differ only in the size field. With that cleared, both
        // equal EVIOCGKEY(0).
        const unsigned long sizeless = request & ~(unsigned long)(_IOC_SIZEMASK << _IOC_SIZESHIFT);
        // Copies the state and takes older events of that type out of the queue. Otherwise the
        // reader would later apply changes the state it just got already includes.
        const auto state = [&](uint16_t type, const Bits &bits) {
            const int copied = bitsToUser(bits, maxCode(type), size, arg);
            // The state now holds what was queued of this type
            // (evdev_handle_get_val).
            c.flushType(type);
            c.signal.set(c.readable());
            return copied;
        };
        const auto text = [&](const std::string &s) {
            // The terminating zero counts and is copied if it fits; a shorter buffer gets the name
            // cut off without one.
            const size_t n = std::min(size, s.size() + 1);
            std::memcpy(arg, s.c_str(), n);
            return int(n);
        };
        if (sizeless == EVIOCGPROP(0))
            return bitsToUser(Bits(), INPUT_PROP_MAX, size, arg);
        if (sizeless == EVIOCGMTSLOTS(0))
            return fail(EINVAL);
        if (sizeless == EVIOCGKEY(0))
            return state(EV_KEY, node.key);
        if (sizeless == EVIOCGLED(0))
            return state(EV_LED, node.led);
        if (sizeless == EVIOCGSND(0))
            return state(EV_SND, node.snd);
        if (sizeless == EVIOCGSW(0))
            return state(EV_SW, node.sw);
        if (sizeless == EVIOCGNAME(0))
            return text(node.shape.name);
        if (sizeless == EVIOCGPHYS(0) || sizeless == EVIOCGUNIQ(0))
            return fail(ENOENT);
        if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ)
            return fail(EINVAL);
        const unsigned nr = _IOC_NR(request);
        // EVIOCGBIT puts the type into the low five bits of the request number: 0x21 has the base
        // 0x20 and type 1, EV_KEY.
        if ((nr & ~unsigned(EV_MAX)) == _IOC_NR(EVIOCGBIT(0, 0))) {
            const unsigned type = nr & EV_MAX;
            if (type != EV_SYN && !maxCode(type))
                return fail(EINVAL);
            return bitsToUser(node.bits[type], maxCode(type), size, arg);
        }
        // EVIOCGABS does the same with the axis in the low six bits, above a base of 0x40.
        if ((nr & ~unsigned(ABS_MAX)) == _IOC_NR(EVIOCGABS(0))) {
            if (!node.hasType(EV_ABS))
                return fail(EINVAL);
            // Axis ranges are not kept, so each axis reports zeros throughout.
            std::memset(arg, 0, std::min(size, sizeof(input_absinfo)));
            return 0;
        }
        return fail(EINVAL);
    }

    // Builds up the description of a device and then creates it as a node. A description can
    // change only until UI_DEV_CREATE.
    int uinputIoctl(UinputFile &f, unsigned long request, void *arg)
    {
        Uinput &d = f.device;
        // The UI_SET_ requests pass their number in place of the pointer.
        const unsigned long value = reinterpret_cast<unsigned long>(arg);
        // Event bits are taken only before the device is made (uinput_set_bit).
        const auto setBit = [&](int type, unsigned max) {
            if (d.created || value > max)
                return fail(EINVAL);
            // EV_SYN selects the set of types itself, as in Node::bits. Properties come with type
            // -1: they are range-checked but not stored.
            if (type == EV_SYN)
                d.types.insert(int(value));
            else if (type >= 0)
                d.codes[type].insert(int(value));
            return 0;
        };
        switch (request) {
        case UI_GET_VERSION:
            *static_cast<unsigned *>(arg) = 5;
            return 0;
        case UI_DEV_SETUP: {
            if (d.created)
                return fail(EINVAL);
            const auto *setup = static_cast<const uinput_setup *>(arg);
            if (!setup->name[0])
                return fail(EINVAL);
            // strnlen copes with a name that fills its field and has no terminating zero.
            d.name = std::string(setup->name, strnlen(setup->name, UINPUT_MAX_NAME_SIZE));
            d.id = setup->id;
            f.setUp = true;
            return 0;
        }
        case UI_SET_PHYS:
            return d.created ? fail(EINVAL) : 0;
        case UI_SET_EVBIT: return setBit(EV_SYN, EV_MAX);
        case UI_SET_KEYBIT: return setBit(EV_KEY, KEY_MAX);
        case UI_SET_RELBIT: return setBit(EV_REL, REL_MAX);
        case UI_SET_ABSBIT: return setBit(EV_ABS, ABS_MAX);
        case UI_SET_MSCBIT: return setBit(EV_MSC, MSC_MAX);
        case UI_SET_LEDBIT: return setBit(EV_LED, LED_MAX);
        case UI_SET_SNDBIT: return setBit(EV_SND, SND_MAX);
        case UI_SET_FFBIT: return setBit(EV_FF, FF_MAX);
        case UI_SET_SWBIT: return setBit(EV_SW, SW_MAX);
        case UI_SET_PROPBIT: return setBit(-1, INPUT_PROP_MAX);
        case UI_DEV_CREATE: {
            if (d.created || !f.setUp)
                return fail(EINVAL);
            // Code bits count only with their type (input_register_device's
            // input_cleanse_bitmasks).
            for (auto it = d.codes.begin(); it != d.codes.end();) {
                // A program that sets key codes but never EV_KEY gets a device without those keys.
                if (!d.types.count(it->first))
                    it = d.codes.erase(it);
                else
                    ++it;
            }
            d.types.insert(EV_SYN);
            if (d.codes.count(EV_KEY))
                d.codes[EV_KEY].erase(KEY_RESERVED);
            d.created = true;
            ++creates;
            f.createdIndex = int(created.size());
            // f is an element of uinputs, so the pointer difference is its index.
            created.push_back(size_t(&f - uinputs.data()));
            DeviceSpec shape;
            shape.name = d.name;
            shape.id = d.id;
            shape.autorepeat = d.types.count(EV_REP) != 0;
            for (const auto &type : d.codes) {
                for (int code : type.second)
                    shape.codes.emplace_back(uint16_t(type.first), uint16_t(code));
            }
            // Creates the node from what is left after the cleaning above, so that uinput and
            // plugged devices go through the same code.
            d.node = addNode(shape, int(&f - uinputs.data()));
            Node &n = nodes.at(d.node);
            for (int type : d.types)
                n.bits[EV_SYN][size_t(type)] = true; // also a type without codes
            n.setUp();
            // Comes last, so that the node is complete when its file appears to a watcher.
            touch(d.node);
            return 0;
        }
        case UI_DEV_DESTROY:
            destroyUinput(f);
            return 0;
        default:
            break;
        }
        // Compared by number and type alone, because the request carries the size of the caller's
        // buffer. Node 3 answers input103.
        if (_IOC_TYPE(request) == UINPUT_IOCTL_BASE && _IOC_NR(request) == _IOC_NR(UI_GET_SYSNAME(0))) {
            if (!d.created || d.destroyed)
                return fail(ENOENT);
            std::snprintf(static_cast<char *>(arg), _IOC_SIZE(request), "input%d", 100 + d.node);
            return 0;
        }
        // Axis set-up is accepted before creation, but its ranges are not stored.
        if ((request & ~(unsigned long)(_IOC_SIZEMASK << _IOC_SIZESHIFT)) == (UI_ABS_SETUP & ~(unsigned long)(_IOC_SIZEMASK << _IOC_SIZESHIFT)))
            return d.created ? fail(EINVAL) : 0;
        return fail(EINVAL);
    }

    // Like open, read and write, returns false for a descriptor that is not ours, and the wrapper
    // then makes the real call.
    bool ioctl(int fd, unsigned long request, void *arg, int &result)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto c = clients.find(fd);
        if (c != clients.end()) {
            result = evdevIoctl(fd, c->second, request, arg);
            return true;
        }
        auto u = uinputOfFd.find(fd);
        if (u != uinputOfFd.end()) {
            result = uinputIoctl(uinputs[u->second], request, arg);
            return true;
        }
        return false;
    }

    // Splits a written buffer into events and leaves out their time stamps, as frames are stamped
    // on delivery. Bytes after the last whole event are ignored; memcpy spares the buffer any
    // alignment.
    static std::vector<Event> events(const void *buffer, size_t size)
    {
        std::vector<Event> out;
        for (size_t at = 0; at + sizeof(input_event) <= size; at += sizeof(input_event)) {
            input_event ev;
            std::memcpy(&ev, static_cast<const char *>(buffer) + at, sizeof ev);
            out.push_back({ev.type, ev.code, ev.value});
        }
        return out;
    }

    // The file behind fd, when it is ours: an event node's or uinput's.
    // Answers the error of a file not open for the way asked, else 0.
    bool file(int fd, bool writing, Client *&c, UinputFile *&f, int &error)
    {
        // On true exactly one of c and f is set. Both point into State and are good only while the
        // lock is held.
        auto ci = clients.find(fd);
        auto ui = uinputOfFd.find(fd);
        c = ci == clients.end() ? nullptr : &ci->second;
        f = ui == uinputOfFd.end() ? nullptr : &uinputs[ui->second];
        if (!c && !f)
            return false;
        const bool allowed = writing ? (c ? c->canWrite : f->canWrite) : (c ? c->canRead : f->canRead);
        error = allowed ? 0 : EBADF;
        return true;
    }

    // Writes: to an event node, events the device is to handle (LEDs:
    // evdev_write); to uinput, before its device is made the old way of
    // describing it, then events from the device (uinput_write).
    bool write(int fd, const void *buffer, size_t size, ssize_t &result)
    {
        std::lock_guard<std::mutex> guard(lock);
        Client *c;
        UinputFile *f;
        int error;
        if (!file(fd, true, c, f, error))
            return false;
        // Before a uinput device is made, the size is judged further down, against
        // uinput_user_dev.
        if (!error && size != 0 && size < sizeof(input_event) && (c || f->device.created))
            error = EINVAL;
        if (!error && c && nodes.at(c->node).gone)
            error = ENODEV;
        if (error) {
            result = fail(error);
            return true;
        }
        // Counts whole events only: with events of 24 bytes, a write of 60 answers 48.
        result = ssize_t(size / sizeof(input_event) * sizeof(input_event));
        if (c) {
            for (const Event &e : events(buffer, size))
                inject(nodes.at(c->node), e);
        } else if (f->device.created && !f->device.destroyed) {
            Node &node = nodes.at(f->device.node);
            // Goes through the same filter as Kernel::emit, so a uinput program cannot send codes
            // it did not declare.
            for (const Event &e : events(buffer, size))
                handle(node, e.type, e.code, e.value);
        } else if (!f->device.created && size == sizeof(uinput_user_dev)) {
            const auto *dev = static_cast<const uinput_user_dev *>(buffer);
            f->device.name = std::string(dev->name, strnlen(dev->name, UINPUT_MAX_NAME_SIZE));
            f->device.id = dev->id;
            // Counts as UI_DEV_SETUP, so UI_DEV_CREATE may follow.
            f->setUp = true;
            result = ssize_t(size);
        } else {
            result = fail(EINVAL);
        }
        return true;
    }

    // Reads of an event node or of a uinput device's requests (evdev_read,
    // uinput_read); a blocking file waits (without the lock) until
    // something comes.
    bool read(int fd, void *buffer, size_t size, ssize_t &result)
    {
        // Each round looks the descriptor up again, because it may have been closed, or its device
        // may have gone, while the lock was free.
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            Client *c;
            UinputFile *f;
            int error;
            if (!file(fd, false, c, f, error))
                return false;
            if (!error && size != 0 && size < sizeof(input_event))
                error = EINVAL;
            // Checked before the queue, so once a device has gone its reader gets ENODEV even if
            // events are still queued.
            if (!error && (c ? nodes.at(c->node).gone : !f->device.created || f->device.destroyed))
                error = ENODEV;
            if (error) {
                result = fail(error);
                return true;
            }
            if (c ? !c->readable() : f->head == f->tail) {
                if (nonBlocking(fd)) {
                    result = fail(EAGAIN);
                    return true;
                }
                // Holding the lock here would block whoever is to bring the event. The real poll
                // wakes on the signal byte or on the hang-up.
                guard.unlock();
                pollfd p{fd, POLLIN, 0};
                __real_poll(&p, 1, -1);
                continue;
            }
            size_t done = 0;
            auto *out = static_cast<char *>(buffer);
            // Stops at the buffer's last whole event or at the end of the last complete frame,
            // whichever comes first.
            for (; done + sizeof(input_event) <= size && (c ? c->readable() : f->head != f->tail);
                 done += sizeof(input_event)) {
                if (c) {
                    std::memcpy(out + done, &c->buffer[c->tail], sizeof(input_event));
                    c->tail = (c->tail + 1) & c->mask();
                } else {
                    std::memcpy(out + done, &f->queue[f->tail], sizeof(input_event));
                    f->tail = (f->tail + 1) % kUinputQueue;
                }
            }
            if (c)
                c->signal.set(c->readable());
            else
                f->signal.set(f->head != f->tail);
            // Tells waitRead that a queue may have run empty.
            changed.notify_all();
            result = ssize_t(done);
            return true;
        }
    }

    // What poll answers for one of our files (evdev_poll, uinput_poll);
    // false when fd is not ours.
    bool pollMask(int fd, short &mask)
    {
        // The caller holds the lock, as __wrap_poll does. Events still queued show as readable
        // beside the hang-up of a departed device.
        auto c = clients.find(fd);
        if (c != clients.end()) {
            mask = nodes.at(c->second.node).gone ? POLLHUP | POLLERR : POLLOUT | POLLWRNORM;
            if (c->second.readable())
                mask |= POLLIN | POLLRDNORM;
            return true;
        }
        auto u = uinputOfFd.find(fd);
        if (u != uinputOfFd.end()) {
            const UinputFile &f = uinputs[u->second];
            mask = POLLOUT | POLLWRNORM; // always writable
            if (f.head != f.tail)
                mask |= POLLIN | POLLRDNORM;
            return true;
        }
        return false;
    }

    // An unknown number throws std::out_of_range, which shows a mistaken test at once.
    Node &node(int number) { return nodes.at(number); }
    const Node &node(int number) const { return nodes.at(number); }
};

namespace {
// Null means that no Kernel exists and each wrapper passes straight through. A wrapper goes on
// using the pointer it loaded, so threads that use the imitated files have to finish before the
// Kernel is destroyed.
std::atomic<Kernel::State *> g_state{nullptr};
} // namespace

// Autorepeat keeps the default DeviceSpec gives it. The LEDs let writes to the node show up in
// ledOn and writtenTo.
DeviceSpec DeviceSpec::keyboard(const std::string &name)
{
    DeviceSpec s;
    s.name = name;
    for (uint16_t code = KEY_ESC; code <= KEY_MICMUTE; ++code)
        s.codes.emplace_back(EV_KEY, code);
    for (uint16_t led : {LED_NUML, LED_CAPSL, LED_SCROLLL})
        s.codes.emplace_back(EV_LED, led);
    s.codes.emplace_back(EV_MSC, MSC_SCAN);
    return s;
}

// Without autorepeat the node lacks EV_REP, so EVIOCGREP answers ENOSYS.
DeviceSpec DeviceSpec::mouse(const std::string &name)
{
    DeviceSpec s;
    s.name = name;
    s.autorepeat = false;
    for (uint16_t code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA})
        s.codes.emplace_back(EV_KEY, code);
    for (uint16_t code : {REL_X, REL_Y, REL_WHEEL})
        s.codes.emplace_back(EV_REL, code);
    s.codes.emplace_back(EV_MSC, MSC_SCAN);
    return s;
}

// MSC_SCAN is included because Kernel::key sends a scan code before each key.
DeviceSpec DeviceSpec::keys(const std::string &name, const std::vector<uint16_t> &codes)
{
    DeviceSpec s;
    s.name = name;
    s.autorepeat = false;
    for (uint16_t code : codes)
        s.codes.emplace_back(EV_KEY, code);
    s.codes.emplace_back(EV_MSC, MSC_SCAN);
    return s;
}

std::ostream &operator<<(std::ostream &os, const Event &e)
{
    return os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

std::vector<Event> only(const std::vector<Event> &events, uint16_t type)
{
    std::vector<Event> out;
    for (const Event &e : events) {
        if (e.type == type)
            out.push_back(e);
    }
    return out;
}

// Asks the condition before looking at the clock, so it is tried at least once even with a timeout
// of 0. No lock is held, so the condition may call the methods of Kernel.
bool eventually(const std::function<bool()> &condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Kernel::Kernel() : m_state(new State)
{
    char folder[] = "/tmp/fakekernel-XXXXXX";
    // mkdtemp fills in the X characters of the array, which then holds the folder's real name.
    if (::mkdtemp(folder))
        m_state->folder = folder;
    State *expected = nullptr;
    // The exchange succeeds only if no other Kernel is registered.
    if (!g_state.compare_exchange_strong(expected, m_state))
        std::abort(); // one at a time
}

Kernel::~Kernel()
{
    // Comes first, so that file calls made from here on go to the real functions and not into a
    // state about to be deleted.
    g_state.store(nullptr);
    for (auto &c : m_state->clients)
        c.second.signal.hangUp();
    // The files have to go before rmdir, which removes only an empty folder.
    for (auto &n : m_state->nodes)
        ::unlink(m_state->nodePath(n.first).c_str());
    for (UinputFile &f : m_state->uinputs)
        f.signal.hangUp();
    ::rmdir(m_state->folder.c_str());
    delete m_state;
}

// Works only while the folder is empty, that is, with no device present. Listing or watching
// /dev/input then fails as if it were absent.
void Kernel::removeInputFolder()
{
    ::rmdir(m_state->folder.c_str());
}

// The number returned is the one the other methods take; the number in the node's name can differ.
int Kernel::plug(const DeviceSpec &shape)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    const int node = m_state->addNode(shape, -1);
    m_state->touch(node); // after the node exists: its appearance is the hot-plug
    return node;
}

void Kernel::unplug(int node)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->disconnect(node);
}

void Kernel::emit(int node, uint16_t type, uint16_t code, int32_t value) { emitAll(node, {{type, code, value}}); }

// Holds the lock for the whole list, so no other event of any device comes between. Nothing is
// added: without a SYN_REPORT the events wait in the frame.
void Kernel::emitAll(int node, const std::vector<Event> &events)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (const Event &e : events)
        m_state->handle(m_state->node(node), e.type, e.code, e.value);
}

void Kernel::key(int node, uint16_t code, int32_t value)
{
    // The scan value is simply the key code. Pressing 30 twice without a release drops the second
    // key event, but the frame still passes with its scan code and report.
    emitAll(node, {{EV_MSC, MSC_SCAN, code}, {EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
}

void Kernel::writeFromSystem(int node, const std::vector<Event> &events)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (const Event &e : events)
        m_state->inject(m_state->node(node), e); // a file that holds no grab
}

void Kernel::setUinputError(int error)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Holds for each later open of /dev/uinput; 0 lets them succeed again.
    m_state->uinputError = error;
}

bool Kernel::watched() const { return m_state->watched.load(); }

bool Kernel::grabbed(int node) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->node(node).grab != -1;
}

int Kernel::readers(int node) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Counts the open files of the node, including those opened only for writing.
    return int(m_state->node(node).clients.size());
}

bool Kernel::keyDown(int node, uint16_t code) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // The device's own state, which follows its events whether or not it is grabbed.
    return m_state->node(node).key[code];
}

bool Kernel::ledOn(int node, uint16_t code) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->node(node).led[code];
}

std::vector<Event> Kernel::systemEvents(int node) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Lacks what was delivered while a reader held the grab.
    return m_state->node(node).system;
}

std::vector<Event> Kernel::writtenTo(int node, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    // The result of the wait is not looked at: after a timeout the caller gets what has come so
    // far, and can also get more than count.
    m_state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_state->node(node).device.size() >= count; });
    return m_state->node(node).device;
}

bool Kernel::waitRead(int node, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    return m_state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        for (int fd : m_state->node(node).clients) {
            const Client &c = m_state->clients.at(fd);
            // Compares with head, not packetHead, so a SYN_DROPPED that waits for its frame counts
            // as unread. An empty queue means the events were fetched, not that the program has
            // acted on them.
            if (c.head != c.tail)
                return false;
        }
        return true;
    });
}

int Kernel::uinputCreates() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->creates;
}

int Kernel::uinputDestroys() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->destroys;
}

std::vector<Uinput> Kernel::uinputs() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    std::vector<Uinput> out;
    // Includes destroyed devices, so the positions stay those that uinputNamed returns and
    // uinputEvents takes.
    for (size_t i : m_state->created)
        out.push_back(m_state->uinputs[i].device);
    return out;
}

int Kernel::uinputNamed(const std::string &prefix) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (size_t i = 0; i < m_state->created.size(); ++i) {
        // The first match in creation order wins, also if that device has been destroyed since.
        if (m_state->uinputs[m_state->created[i]].device.name.compare(0, prefix.size(), prefix) == 0)
            return int(i);
    }
    return -1;
}

std::vector<Event> Kernel::uinputEvents(int index, size_t count, int timeoutMs, int type)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    const int node = m_state->uinputs[m_state->created.at(size_t(index))].device.node;
    // Kept across wake-ups, so each only looks at events added since the last. That is sound
    // because system only ever grows.
    size_t counted = 0, seen = 0; // of the type, among the first seen events
    m_state->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        const std::vector<Event> &system = m_state->node(node).system;
        for (; seen < system.size(); ++seen)
            counted += type < 0 || system[seen].type == type;
        return counted >= count;
    });
    // All types are returned, even if the wait counted just one.
    return m_state->node(node).system;
}

std::vector<std::pair<int, Event>> Kernel::uinputTraffic() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->traffic;
}

} // namespace fakekernel

using fakekernel::Kernel;
using fakekernel::g_state;

namespace {
// Gives the temporary folder for /dev/input, with or without the final slash, and an empty string
// for any other path.
std::string mapped(const char *path, Kernel::State *s)
{
    if (!path || !s)
        return std::string();
    const std::string p(path);
    if (p == "/dev/input" || p == "/dev/input/")
        return s->folder;
    return std::string();
}
} // namespace

extern "C" {

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    // The caller passes a mode only with these flags; fetching an argument that was not passed
    // would be undefined.
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (Kernel::State *s = g_state.load()) {
        int result = -1;
        if (path && s->open(path, flags, result))
            return result;
    }
    return __real_open(path, flags, mode);
}

int __wrap_close(int fd)
{
    // Our record goes first. After the real close the number can be given out again, and an old
    // entry would then claim a stranger's file.
    if (Kernel::State *s = g_state.load())
        s->close(fd);
    return __real_close(fd);
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // Requests that take an integer or nothing are fetched as a pointer too; uinputIoctl turns it
    // back into a number.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (Kernel::State *s = g_state.load()) {
        int result = -1;
        if (s->ioctl(fd, request, arg, result))
            return result;
    }
    return __real_ioctl(fd, request, arg);
}

ssize_t __wrap_read(int fd, void *buffer, size_t size)
{
    if (Kernel::State *s = g_state.load()) {
        ssize_t result = -1;
        if (s->read(fd, buffer, size, result))
            return result;
    }
    return __real_read(fd, buffer, size);
}

ssize_t __wrap_write(int fd, const void *buffer, size_t size)
{
    if (Kernel::State *s = g_state.load()) {
        ssize_t result = -1;
        if (s->write(fd, buffer, size, result))
            return result;
    }
    return __real_write(fd, buffer, size);
}

// The real poll wakes on our files' sockets; what it answers for them is
// then the file's own readiness.
int __wrap_poll(pollfd *fds, nfds_t count, int timeout)
{
    Kernel::State *s = g_state.load();
    if (!s)
        return __real_poll(fds, count, timeout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        int left = timeout;
        // A negative timeout stays as it is and waits without end. Otherwise, if 20 of 50
        // milliseconds went by on a wake-up that brought nothing, the next round waits only 30.
        if (timeout > 0)
            left = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 end - std::chrono::steady_clock::now()).count()));
        // Runs without the lock, so that other threads can bring the events it waits for.
        const int rc = __real_poll(fds, count, left);
        if (rc < 0)
            return rc;
        int ready = 0;
        {
            std::lock_guard<std::mutex> guard(s->lock);
            for (nfds_t i = 0; i < count; ++i) {
                short mask = 0;
                // Replaces what the socket said. POLLERR and POLLHUP are reported whether asked
                // for or not, as poll does; descriptors that are not ours keep their real answer.
                if (fds[i].fd >= 0 && s->pollMask(fds[i].fd, mask))
                    fds[i].revents = short(mask & (fds[i].events | POLLERR | POLLHUP));
                ready += fds[i].revents != 0;
            }
        }
        // When time runs out before left has reached 0, the loop goes round once more with a wait
        // of 0, so the files are looked at a last time.
        if (ready || left == 0)
            return ready;
    }
}

// Listing /dev/input shows the files touch made, so a program finds the imitated devices under
// their usual names.
DIR *__wrap_opendir(const char *name)
{
    const std::string folder = mapped(name, g_state.load());
    return __real_opendir(folder.empty() ? name : folder.c_str());
}

int __wrap_inotify_add_watch(int fd, const char *path, uint32_t mask)
{
    Kernel::State *s = g_state.load();
    const std::string folder = mapped(path, s);
    if (folder.empty())
        return __real_inotify_add_watch(fd, path, mask);
    const int watch = __real_inotify_add_watch(fd, folder.c_str(), mask);
    // Set only once the watch is in place, so a test that waits for Kernel::watched can plug a
    // device and rely on its being noticed.
    if (watch >= 0)
        s->watched = true;
    return watch;
}

} // extern "C"
