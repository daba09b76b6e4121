// The filter over Linux input devices: every keyboard and mouse is grabbed
// (so its events reach nobody else), as is a device of other keys (media and
// system keys) once one of its keys is remapped, and gets a uinput twin
// through which the strokes that are not swallowed go on, in the order they
// happened across devices. Our own virtual HID device and the
// twins are never grabbed. A grab ends when its descriptor closes, which the
// kernel also does when the process dies; descriptors are close-on-exec.
// Devices plugged in later are taken on, one that another program holds is
// tried again until it lets go, and one that goes away is dropped with its
// keys let up, so the filter covers the machine's devices for as long as it
// runs.
#include "platform/hidlayer.h"
#include "platform/inputcodes.h"
#include "platform/strokefilter.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

const char kTwinPrefix[] = "Oxa pass-on: ";

struct ButtonBits
{
    int code;
    uint16_t down;
};
const ButtonBits kButtons[] = {
    {BTN_LEFT, kMouseLeftDown}, {BTN_RIGHT, kMouseRightDown}, {BTN_MIDDLE, kMouseMiddleDown},
    {BTN_SIDE, kMouseButton4Down}, {BTN_EXTRA, kMouseButton5Down},
};

// Keys of power and sleep buttons: a device is never taken on for them.
const int kPowerKeys[] = {KEY_POWER, KEY_POWER2, KEY_SLEEP, KEY_SUSPEND, KEY_WAKEUP};

const char kInputFolder[] = "/dev/input";

// How often a device another program holds is tried again.
constexpr int kBusyRetryMs = 1000;

// One event read from a device: a stroke for the caller, or an event that
// goes on to the copy by itself once every stroke before it was handled.
struct Item
{
    bool stroke = false;
    Stroke s;
    input_event raw{};
    uint64_t serial = 0; // the order it was read in, among all devices
};

// Earlier by the kernel's time stamp; events of one moment in the order
// they were read.
bool before(const Item &a, const Item &b)
{
    if (a.raw.time.tv_sec != b.raw.time.tv_sec)
        return a.raw.time.tv_sec < b.raw.time.tv_sec;
    if (a.raw.time.tv_usec != b.raw.time.tv_usec)
        return a.raw.time.tv_usec < b.raw.time.tv_usec;
    return a.serial < b.serial;
}

struct Device
{
    std::string path;
    int number = 0;
    int fd = -1;
    libevdev *dev = nullptr;
    libevdev_uinput *twin = nullptr;
    std::deque<Item> queue; // in the order the device sent them
    bool grabbed = false;   // not while a key of it is down
    bool busy = false;      // another program holds it
    bool gone = false;      // hung up; dropped once its strokes are delivered
    uint16_t native[2][256] = {}; // the key each scan code last came from
    std::set<uint16_t> down;      // keys and buttons whose strokes went out down
};

class EvdevFilterContext : public FilterContext
{
public:
    EvdevFilterContext()
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Watch before listing, so that no device falls between the two.
        m_watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_watch >= 0 && ::inotify_add_watch(m_watch, kInputFolder, IN_CREATE | IN_ATTRIB) < 0) {
            ::close(m_watch);
            m_watch = -1;
        }
        scan();
    }

    ~EvdevFilterContext() override
    {
        for (Device &d : m_devices)
            release(d);
        if (m_wake >= 0)
            ::close(m_wake);
        if (m_watch >= 0)
            ::close(m_watch);
    }

    // Also without devices yet, as long as new ones can be seen coming.
    bool valid() const { return m_wake >= 0 && (m_watch >= 0 || !m_devices.empty()); }

    void setFilter(bool keyboards, uint16_t bits) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        (keyboards ? m_keyboardFilter : m_mouseFilter) = bits;
    }

    int wait() override
    {
        std::vector<pollfd> fds;
        for (;;) {
            bool rescan;
            uint64_t look;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_interrupted)
                    return 0;
                rescan = m_rescan;
                m_rescan = false;
                look = m_looksAsked;
            }
            if (rescan)
                scan();
            if (look != m_looksDone || Clock::now() >= m_nextRetry)
                retryBusy();
            if (look != m_looksDone) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_looksDone = look;
                m_looked.notify_all();
            }
            for (auto it = m_devices.begin(); it != m_devices.end();) {
                if (it->gone && it->queue.empty()) {
                    release(*it);
                    it = m_devices.erase(it);
                    publish();
                } else {
                    ++it;
                }
            }
            if (const int device = serve())
                return device;
            fds.clear();
            fds.push_back({m_wake, POLLIN, 0});
            fds.push_back({m_watch, POLLIN, 0}); // ignored by poll while -1
            bool busy = false;
            for (const Device &d : m_devices) {
                fds.push_back({d.gone ? -1 : d.fd, POLLIN, 0});
                fds.push_back({d.gone ? -1 : libevdev_uinput_get_fd(d.twin), POLLIN, 0});
                busy = busy || (d.busy && !d.gone);
            }
            const int timeout = busy ? int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     m_nextRetry - Clock::now()).count()))
                                     : -1;
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                return 0;
            }
            if (fds[0].revents) {
                uint64_t count;
                (void)!::read(m_wake, &count, sizeof count);
                continue; // an interruption or a new key set, seen above
            }
            // Devices first, by the indexes of this poll; new ones are
            // added after them.
            for (size_t i = 0; i + 2 < fds.size(); i += 2) {
                Device &d = m_devices[i / 2];
                if (fds[i + 2].revents & POLLIN)
                    drain(d);
                if (fds[i + 2].revents & (POLLERR | POLLHUP | POLLNVAL))
                    goneAway(d); // the others go on
                if (fds[i + 3].revents & POLLIN)
                    forwardLeds(d);
            }
            if (fds[1].revents & POLLIN)
                readWatch();
        }
    }

    int receive(int device, Stroke &stroke) override
    {
        for (Device &d : m_devices) {
            if (d.number == device && !d.queue.empty() && d.queue.front().stroke) {
                stroke = d.queue.front().s;
                d.queue.pop_front();
                --m_queued;
                return 1;
            }
        }
        return 0;
    }

    bool send(int device, const Stroke &stroke) override
    {
        for (Device &d : m_devices) {
            if (d.number != device)
                continue;
            if (isFilterKeyboard(device)) {
                const bool e0 = stroke.key.state & kKeyE0;
                int code = stroke.key.code < 256 ? d.native[e0][stroke.key.code] : 0;
                if (!code)
                    code = evdevFromScan(stroke.key.code, e0);
                if (!code)
                    return false;
                write(d, EV_KEY, code, (stroke.key.state & kKeyUp) ? 0 : stroke.key.information == kKeyRepeat ? 2 : 1);
            } else {
                for (const ButtonBits &b : kButtons) {
                    if (stroke.mouse.state & b.down)
                        write(d, EV_KEY, b.code, 1);
                    if (stroke.mouse.state & (b.down << 1))
                        write(d, EV_KEY, b.code, 0);
                }
            }
            write(d, EV_SYN, SYN_REPORT, 0);
            return true;
        }
        return false;
    }

    void interrupt() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_interrupted = true;
            m_looked.notify_all();
        }
        wake();
    }

    void setRemappedKeys(const std::vector<ScanCode> &keys) override
    {
        std::vector<int> codes;
        for (const ScanCode &k : keys) {
            const int code = evdevFromScan(k.code, k.extended);
            if (code && std::find(std::begin(kPowerKeys), std::end(kPowerKeys), code) == std::end(kPowerKeys))
                codes.push_back(code);
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_looksAsked; // devices another program held may be free now
            if (codes != m_remapped) {
                m_remapped = codes;
                m_rescan = true; // devices that have one of them now are taken on
            }
        }
        wake();
    }

    FilterAccess access(int waitMs) const override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const uint64_t asked = m_looksAsked;
        m_looked.wait_for(lock, std::chrono::milliseconds(waitMs),
                          [&] { return m_looksDone >= asked || m_interrupted; });
        return m_access;
    }

    void setNotice(FilterNotice notice) override
    {
        m_notice = std::move(notice);
        for (const Device &d : m_devices) {
            if (d.busy && !d.gone)
                tell(true, d, "is held by another program; its keys are not remapped until it lets go");
        }
    }

private:
    void wake()
    {
        const uint64_t one = 1;
        if (m_wake >= 0)
            (void)!::write(m_wake, &one, sizeof one);
    }

    void scan()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_refused.clear(); // as this look finds them
            m_access.refused = 0;
        }
        DIR *dir = ::opendir(kInputFolder);
        if (!dir)
            return;
        while (dirent *entry = ::readdir(dir))
            add(entry->d_name);
        ::closedir(dir);
        publish();
    }

    // What access() answers, kept for other threads.
    void publish()
    {
        int devices = 0, busy = 0;
        std::string busyPath;
        for (const Device &d : m_devices) {
            devices += !d.gone && !d.busy;
            if (!d.gone && d.busy && !busy++)
                busyPath = d.path;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_access.devices = devices;
        m_access.busy = busy;
        m_access.busyPath = busyPath;
    }

    void tell(bool trouble, const Device &d, const char *what)
    {
        if (!m_notice)
            return;
        const char *name = libevdev_get_name(d.dev);
        m_notice(trouble, d.path + " (" + (name ? name : "") + ") " + what);
    }

    // The kernel lets a vanishing device's keys up, but its readers only get
    // ENODEV from then on: the strokes that let them up are made here, after
    // what was read, so that nothing the caller holds stays down.
    void goneAway(Device &d)
    {
        if (d.gone)
            return;
        d.gone = true;
        uint16_t keyboardFilter, mouseFilter;
        filters(keyboardFilter, mouseFilter);
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        for (uint16_t code : d.down) {
            Item item;
            item.raw.time = timeval{now.tv_sec, suseconds_t(now.tv_nsec / 1000)};
            item.raw.type = EV_KEY;
            item.raw.code = code;
            item.raw.value = 0;
            item.serial = ++m_serial;
            item.stroke = strokeOf(d, item.raw, keyboardFilter, mouseFilter, item.s);
            if (item.stroke) {
                d.queue.push_back(item);
                ++m_queued;
            }
        }
        d.down.clear();
        publish();
    }

    void retryBusy()
    {
        for (Device &d : m_devices) {
            if (d.busy && !d.gone)
                tryGrab(d);
        }
        m_nextRetry = Clock::now() + std::chrono::milliseconds(kBusyRetryMs);
    }

    void filters(uint16_t &keyboardFilter, uint16_t &mouseFilter) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        keyboardFilter = m_keyboardFilter;
        mouseFilter = m_mouseFilter;
    }

    // Serves what the devices sent, across devices in the order it happened:
    // events that go on by themselves are written to the copies until the
    // earliest is a stroke, whose device is answered; 0 when nothing waits.
    int serve()
    {
        for (;;) {
            Device *first = nullptr;
            for (Device &d : m_devices) {
                if (!d.queue.empty() && (!first || before(d.queue.front(), first->queue.front())))
                    first = &d;
            }
            if (!first)
                return 0;
            if (first->queue.front().stroke)
                return first->number;
            const input_event &e = first->queue.front().raw;
            write(*first, e.type, e.code, e.value);
            first->queue.pop_front();
            --m_queued;
        }
    }

    // Takes on one event node of the input folder when it is a keyboard or
    // a mouse that is not ours and not taken yet, or a device of other keys
    // of which the caller remaps one.
    void add(const char *name)
    {
        if (std::strncmp(name, "event", 5) != 0)
            return;
        const std::string path = std::string(kInputFolder) + "/" + name;
        for (Device &d : m_devices) {
            if (d.path != path || d.gone)
                continue;
            // The kernel gives a device's name to the next one as soon as it
            // goes: one whose hang-up was not read yet may be another's by now.
            if (stillThere(d))
                return;
            goneAway(d);
        }
        // Written to as well: the LEDs the system sets on the copy.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                refused(path, errno);
            return;
        }
        libevdev *dev = nullptr;
        if (libevdev_new_from_fd(fd, &dev) < 0) {
            ::close(fd);
            return;
        }
        // Time stamps of all devices on one clock that does not jump: they
        // order strokes across devices.
        libevdev_set_clock_id(dev, CLOCK_MONOTONIC);
        const char *devName = libevdev_get_name(dev);
        const bool ours = (libevdev_get_id_vendor(dev) == kVirtualHidVendorId
                           && libevdev_get_id_product(dev) == kVirtualHidProductId)
                          || (devName && std::strncmp(devName, kTwinPrefix, sizeof kTwinPrefix - 1) == 0);
        const bool keyboard = libevdev_has_event_code(dev, EV_KEY, KEY_A)
                              && libevdev_has_event_code(dev, EV_KEY, KEY_ENTER);
        const bool mouse = libevdev_has_event_code(dev, EV_KEY, BTN_RIGHT)
                           && libevdev_has_event_code(dev, EV_REL, REL_X);
        int number = 0;
        if (!ours && (keyboard || (!mouse && hasRemappedKey(dev))))
            number = freeNumber(1);
        else if (!ours && mouse)
            number = freeNumber(11);
        if (!number || !adopt(path, number, fd, dev)) {
            libevdev_free(dev);
            ::close(fd);
        }
    }

    static bool stillThere(const Device &d)
    {
        int version = 0;
        return ::ioctl(d.fd, EVIOCGVERSION, &version) == 0 || errno != ENODEV;
    }

    // A device of keys only (no switches) with one the caller remaps.
    bool hasRemappedKey(const libevdev *dev) const
    {
        if (libevdev_has_event_type(dev, EV_SW))
            return false;
        std::lock_guard<std::mutex> lock(m_lock);
        for (int code : m_remapped) {
            if (libevdev_has_event_code(dev, EV_KEY, unsigned(code)))
                return true;
        }
        return false;
    }

    void refused(const std::string &path, int error)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_refused.insert(path);
        m_access.refused = int(m_refused.size());
        if (m_access.refused == 1) {
            m_access.refusedPath = path;
            m_access.refusedError = error;
        }
    }

    // The lowest number of the class (1-10 keyboards, 11-20 mice) not in
    // use; 0 when all ten are.
    int freeNumber(int first) const
    {
        for (int number = first; number < first + 10; ++number) {
            bool used = false;
            for (const Device &d : m_devices)
                used = used || d.number == number;
            if (!used)
                return number;
        }
        return 0;
    }

    void readWatch()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_watch, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if (e->len)
                    add(e->name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        publish();
    }

    void release(Device &d)
    {
        if (d.grabbed)
            libevdev_grab(d.dev, LIBEVDEV_UNGRAB);
        libevdev_uinput_destroy(d.twin);
        libevdev_free(d.dev);
        ::close(d.fd);
        m_queued -= d.queue.size();
        d.queue.clear();
    }

    bool adopt(const std::string &path, int number, int fd, libevdev *dev)
    {
        const std::string twinName = std::string(kTwinPrefix) + (libevdev_get_name(dev) ? libevdev_get_name(dev) : "");
        const std::string original = libevdev_get_name(dev) ? libevdev_get_name(dev) : "";
        libevdev_set_name(dev, twinName.c_str());
        // The kernel would add repeats of its own on the copy on top of the
        // device's, which go on as they come.
        libevdev_disable_event_type(dev, EV_REP);
        libevdev_uinput *twin = nullptr;
        const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &twin);
        libevdev_set_name(dev, original.c_str());
        if (rc < 0)
            return false;
        // LEDs set on the copy are read from it without waiting.
        const int twinFd = libevdev_uinput_get_fd(twin);
        ::fcntl(twinFd, F_SETFL, ::fcntl(twinFd, F_GETFL) | O_NONBLOCK);
        Device d;
        d.path = path;
        d.number = number;
        d.fd = fd;
        d.dev = dev;
        d.twin = twin;
        m_devices.push_back(std::move(d));
        drain(m_devices.back()); // grabs it unless a key is down
        return true;
    }

    // A grab now would leave a key that is down pressed for the rest of the
    // system, which never sees it come up: it waits until every key of the
    // device is up. What the device sent so far went to the system already.
    void tryGrab(Device &d)
    {
        unsigned long keys[(KEY_CNT + 8 * sizeof(unsigned long) - 1) / (8 * sizeof(unsigned long))] = {};
        if (::ioctl(d.fd, EVIOCGKEY(sizeof keys), keys) < 0)
            return;
        for (unsigned long bits : keys) {
            if (bits)
                return;
        }
        const int rc = libevdev_grab(d.dev, LIBEVDEV_GRAB);
        if (rc == -EBUSY) {
            // Another program has it: tried again from time to time, and as
            // soon as its events reach us, which they do once it lets go.
            if (!d.busy) {
                d.busy = true;
                publish();
                tell(true, d, "is held by another program; its keys are not remapped until it lets go");
            }
        } else if (rc == 0) {
            d.grabbed = true;
            if (d.busy) {
                d.busy = false;
                publish();
                tell(false, d, "is taken: the other program let go");
            }
        } else {
            goneAway(d);
        }
    }

    void write(Device &d, unsigned type, unsigned code, int value)
    {
        libevdev_uinput_write_event(d.twin, type, code, value);
    }

    // LEDs that the system sets on the copy belong on the device. The
    // device hands each change back to its readers, and so to us: that echo
    // is not passed on (see take), or the two would feed each other.
    void forwardLeds(Device &d)
    {
        input_event ev;
        while (::read(libevdev_uinput_get_fd(d.twin), &ev, sizeof ev) == ssize_t(sizeof ev)) {
            if (ev.type == EV_LED)
                libevdev_kernel_set_led_value(d.dev, ev.code, ev.value ? LIBEVDEV_LED_ON : LIBEVDEV_LED_OFF);
        }
    }

    // Reads what the device has, in order; after a SYN_DROPPED the events
    // that bring the device's state up to date come in the same way.
    void drain(Device &d)
    {
        uint16_t keyboardFilter, mouseFilter;
        filters(keyboardFilter, mouseFilter);
        input_event ev;
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            const int rc = libevdev_next_event(d.dev, flags, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SYNC && flags == LIBEVDEV_READ_FLAG_NORMAL) {
                flags = LIBEVDEV_READ_FLAG_SYNC;
                continue;
            }
            if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            if (rc == -ENODEV)
                goneAway(d);
            if (rc != LIBEVDEV_READ_STATUS_SUCCESS && rc != LIBEVDEV_READ_STATUS_SYNC)
                break;
            if (d.grabbed)
                take(d, ev, keyboardFilter, mouseFilter);
        }
        if (!d.grabbed && !d.gone)
            tryGrab(d);
    }

    void take(Device &d, const input_event &ev, uint16_t keyboardFilter, uint16_t mouseFilter)
    {
        // A keyboard's LED events are its echo of what we set on it. Scan
        // codes stay here too: the copy would hand each back to us, as
        // uinput does with what reaches the device, and a burst of them
        // would push the LEDs the system sets out of that short queue.
        if (ev.type == EV_LED || ev.type == EV_MSC)
            return;
        Item item;
        item.raw = ev;
        item.serial = ++m_serial;
        item.stroke = strokeOf(d, ev, keyboardFilter, mouseFilter, item.s);
        if (item.stroke) {
            if (ev.value)
                d.down.insert(ev.code);
            else
                d.down.erase(ev.code);
        }
        // Nothing waits, on any device: it goes on at once.
        if (!item.stroke && !m_queued) {
            write(d, ev.type, ev.code, ev.value);
            return;
        }
        d.queue.push_back(item);
        ++m_queued;
    }

    // The stroke of a key or button event, when the filters let it through.
    static bool strokeOf(Device &d, const input_event &ev, uint16_t keyboardFilter, uint16_t mouseFilter, Stroke &s)
    {
        if (ev.type == EV_KEY && isFilterKeyboard(d.number) && keyboardFilter) {
            const ScanCode scan = scanFromEvdev(ev.code);
            if (!scan.code)
                return false;
            s.key.code = scan.code;
            s.key.state = uint16_t((ev.value == 0 ? kKeyUp : 0) | (scan.extended ? kKeyE0 : 0));
            s.key.information = ev.value == 2 ? kKeyRepeat : 0;
            d.native[scan.extended][scan.code & 0xFF] = ev.code;
            return true;
        }
        if (ev.type == EV_KEY && isFilterMouse(d.number)) {
            uint16_t bit = 0;
            for (const ButtonBits &b : kButtons) {
                if (b.code == ev.code)
                    bit = ev.value ? b.down : uint16_t(b.down << 1);
            }
            s.mouse.state = bit;
            return (bit & mouseFilter) != 0;
        }
        return false;
    }

    using Clock = std::chrono::steady_clock;

    mutable std::mutex m_lock; // what other threads set and read: below up to m_access
    mutable std::condition_variable m_looked;
    bool m_interrupted = false;
    bool m_rescan = false;
    uint64_t m_looksAsked = 0;
    uint64_t m_looksDone = 0;
    uint16_t m_keyboardFilter = 0;
    uint16_t m_mouseFilter = 0;
    std::vector<int> m_remapped; // Linux key codes
    std::set<std::string> m_refused;
    FilterAccess m_access;

    std::vector<Device> m_devices;
    FilterNotice m_notice;
    Clock::time_point m_nextRetry;
    size_t m_queued = 0; // items in the devices' queues
    uint64_t m_serial = 0;
    int m_wake = -1;  // interruptions and new key sets
    int m_watch = -1; // the input folder, for devices plugged in later
};

std::mutex g_lock;
FilterContextFactory g_factory;

} // namespace

std::unique_ptr<FilterContext> makeEvdevFilterContext()
{
    auto context = std::make_unique<EvdevFilterContext>();
    if (!context->valid())
        return nullptr;
    return context;
}

std::unique_ptr<FilterContext> createFilterContext()
{
    FilterContextFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        factory = g_factory;
    }
    return factory ? factory() : makeEvdevFilterContext();
}

void setFilterContextFactory(FilterContextFactory factory)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_factory = std::move(factory);
}

} // namespace platform
