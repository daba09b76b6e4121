#include "fakekernel.h"

#include <linux/uinput.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_write(int fd, const void *buffer, size_t size);
DIR *__real_opendir(const char *name);
int __real_inotify_add_watch(int fd, const char *path, uint32_t mask);
}

namespace fakekernel {

namespace {

const std::string kInputFolder = "/dev/input";
const std::string kUinput = "/dev/uinput";

void setBit(void *bits, size_t size, unsigned bit)
{
    if (bit / 8 < size)
        static_cast<uint8_t *>(bits)[bit / 8] |= uint8_t(1u << (bit % 8));
}

// The kernel side of one socket pair: what it holds arrives as whole events.
struct Stream
{
    int fd = -1;
    std::string partial;

    void writeEvents(const std::vector<Event> &events)
    {
        std::vector<input_event> out(events.size());
        timeval now;
        gettimeofday(&now, nullptr);
        for (size_t i = 0; i < events.size(); ++i)
            out[i] = input_event{now, events[i].type, events[i].code, events[i].value};
        // A full buffer drops events, as the kernel's does.
        (void)!__real_write(fd, out.data(), out.size() * sizeof(input_event));
    }
    void writeEvent(const Event &e) { writeEvents({e}); }
    void readInto(std::vector<Event> &out)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            partial.append(buffer, size_t(n));
        }
        while (partial.size() >= sizeof(input_event)) {
            input_event ev;
            std::memcpy(&ev, partial.data(), sizeof ev);
            partial.erase(0, sizeof ev);
            out.push_back({ev.type, ev.code, ev.value});
        }
    }
};

struct Reader
{
    int clientFd;
    Stream kernel;
};

struct Node
{
    DeviceSpec spec;
    bool gone = false;
    std::vector<Reader> readers;
    int grabbedBy = -1;
    std::bitset<KEY_CNT> keys;
    std::bitset<LED_CNT> leds;
    std::vector<Event> system;
    std::vector<Event> written;
    int uinput = -1;
};

struct UinputFile
{
    Uinput device;
    Stream kernel;
    std::vector<Event> events; // written by its owner
    bool closed = false;
};

} // namespace

struct Kernel::State
{
    mutable std::mutex lock;
    std::string folder;
    std::map<int, Node> nodes;
    int nextNode = 0;
    std::map<int, int> nodeOfFd;
    std::vector<UinputFile> uinputs;
    std::map<int, size_t> uinputOfFd;
    std::vector<size_t> created; // uinput files in creation order
    int creates = 0;
    int destroys = 0;
    std::atomic<bool> watched{false};

    std::string nodePath(int node) const { return folder + "/event" + std::to_string(node); }

    void touch(int node)
    {
        const int fd = __real_open(nodePath(node).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            __real_close(fd);
    }

    int addNode(const DeviceSpec &spec, int uinput)
    {
        const int number = nextNode++;
        Node &n = nodes[number];
        n.spec = spec;
        n.uinput = uinput;
        return number;
    }

    void removeNode(int number)
    {
        auto it = nodes.find(number);
        if (it == nodes.end() || it->second.gone)
            return;
        it->second.gone = true;
        for (Reader &r : it->second.readers) {
            __real_close(r.kernel.fd);
            r.kernel.fd = -1;
        }
        it->second.grabbedBy = -1;
        ::unlink(nodePath(number).c_str());
    }

    static bool pair(int flags, int &client, Stream &kernel)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return false;
        client = fds[0];
        kernel.fd = fds[1];
        ::fcntl(kernel.fd, F_SETFL, O_NONBLOCK);
        if (flags & O_NONBLOCK)
            ::fcntl(client, F_SETFL, O_NONBLOCK);
        if (!(flags & O_CLOEXEC))
            ::fcntl(client, F_SETFD, 0);
        return true;
    }

    // Answers the open when the path is ours; result is the descriptor or -1.
    bool open(const std::string &path, int flags, int &result)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (path == kUinput) {
            UinputFile f;
            if (!pair(flags, result, f.kernel)) {
                result = -1;
                return true;
            }
            uinputOfFd[result] = uinputs.size();
            uinputs.push_back(std::move(f));
            return true;
        }
        const std::string prefix = kInputFolder + "/event";
        if (path.compare(0, prefix.size(), prefix) != 0)
            return false;
        char *end = nullptr;
        const long number = std::strtol(path.c_str() + prefix.size(), &end, 10);
        auto it = nodes.find(int(number));
        if (!end || *end || it == nodes.end() || it->second.gone) {
            errno = ENOENT;
            result = -1;
            return true;
        }
        Reader r;
        if (!pair(flags, r.clientFd, r.kernel)) {
            result = -1;
            return true;
        }
        result = r.clientFd;
        nodeOfFd[result] = int(number);
        it->second.readers.push_back(std::move(r));
        return true;
    }

    void destroyUinput(size_t index)
    {
        UinputFile &f = uinputs[index];
        if (!f.device.created || f.device.destroyed)
            return;
        f.device.destroyed = true;
        ++destroys;
        removeNode(f.device.node);
    }

    bool close(int fd)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto n = nodeOfFd.find(fd);
        if (n != nodeOfFd.end()) {
            Node &node = nodes[n->second];
            for (auto r = node.readers.begin(); r != node.readers.end(); ++r) {
                if (r->clientFd != fd)
                    continue;
                r->kernel.readInto(node.written);
                if (r->kernel.fd >= 0)
                    __real_close(r->kernel.fd);
                node.readers.erase(r);
                break;
            }
            if (node.grabbedBy == fd)
                node.grabbedBy = -1; // a grab ends with its descriptor
            nodeOfFd.erase(n);
            return true;
        }
        auto u = uinputOfFd.find(fd);
        if (u != uinputOfFd.end()) {
            UinputFile &f = uinputs[u->second];
            destroyUinput(u->second);
            __real_close(f.kernel.fd);
            f.kernel.fd = -1;
            f.closed = true;
            uinputOfFd.erase(u);
            return true;
        }
        return false;
    }

    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    int evdevIoctl(int fd, Node &node, unsigned long request, void *arg)
    {
        if (node.gone)
            return fail(ENODEV);
        const unsigned nr = _IOC_NR(request);
        const size_t size = _IOC_SIZE(request);
        if (request == EVIOCGVERSION) {
            *static_cast<int *>(arg) = EV_VERSION;
            return 0;
        }
        if (request == EVIOCGID) {
            *static_cast<input_id *>(arg) = node.spec.id;
            return 0;
        }
        if (request == EVIOCGREP) {
            if (!node.spec.autorepeat)
                return fail(EINVAL);
            static_cast<unsigned *>(arg)[0] = 250;
            static_cast<unsigned *>(arg)[1] = 33;
            return 0;
        }
        if (request == EVIOCGRAB) {
            const bool grab = reinterpret_cast<intptr_t>(arg) != 0;
            if (grab && node.grabbedBy != -1)
                return fail(EBUSY);
            if (!grab && node.grabbedBy != fd)
                return fail(EINVAL);
            node.grabbedBy = grab ? fd : -1;
            return 0;
        }
        if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ)
            return fail(EINVAL);
        if (nr == 0x06) { // name
            const size_t n = std::min(size, node.spec.name.size() + 1);
            std::memcpy(arg, node.spec.name.c_str(), n);
            return int(n);
        }
        if (nr == 0x07 || nr == 0x08) // phys, uniq
            return fail(ENOENT);
        std::memset(arg, 0, size);
        if (nr == 0x09 || nr == 0x1a || nr == 0x1b) // properties, sound, switches
            return int(size);
        if (nr == 0x18 || nr == 0x19) { // key and LED state
            for (size_t i = 0; i < KEY_CNT; ++i) {
                if (nr == 0x18 ? node.keys[i] : (i < LED_CNT && node.leds[i]))
                    setBit(arg, size, unsigned(i));
            }
            return int(size);
        }
        if (nr >= 0x20 && nr < 0x20 + EV_CNT) {
            const unsigned type = nr - 0x20;
            if (type == 0) {
                setBit(arg, size, EV_SYN);
                if (node.spec.autorepeat)
                    setBit(arg, size, EV_REP);
            }
            for (const auto &c : node.spec.codes) {
                if (type == 0)
                    setBit(arg, size, c.first);
                else if (c.first == type)
                    setBit(arg, size, c.second);
            }
            return int(size);
        }
        if (nr >= 0x40 && nr < 0x40 + ABS_CNT) // axis ranges
            return 0;
        return fail(EINVAL);
    }

    int uinputIoctl(size_t index, unsigned long request, void *arg)
    {
        UinputFile &f = uinputs[index];
        Uinput &d = f.device;
        const int value = int(reinterpret_cast<intptr_t>(arg));
        switch (request) {
        case UI_GET_VERSION:
            *static_cast<unsigned *>(arg) = 5;
            return 0;
        case UI_DEV_SETUP: {
            const auto *setup = static_cast<const uinput_setup *>(arg);
            d.name = std::string(setup->name, strnlen(setup->name, UINPUT_MAX_NAME_SIZE));
            d.id = setup->id;
            return 0;
        }
        case UI_ABS_SETUP:
        case UI_SET_PHYS:
        case UI_SET_PROPBIT:
            return 0;
        case UI_SET_EVBIT:
            d.types.insert(value);
            return 0;
        case UI_SET_KEYBIT: d.codes[EV_KEY].insert(value); return 0;
        case UI_SET_RELBIT: d.codes[EV_REL].insert(value); return 0;
        case UI_SET_ABSBIT: d.codes[EV_ABS].insert(value); return 0;
        case UI_SET_MSCBIT: d.codes[EV_MSC].insert(value); return 0;
        case UI_SET_LEDBIT: d.codes[EV_LED].insert(value); return 0;
        case UI_SET_SNDBIT: d.codes[EV_SND].insert(value); return 0;
        case UI_SET_FFBIT: d.codes[EV_FF].insert(value); return 0;
        case UI_SET_SWBIT: d.codes[EV_SW].insert(value); return 0;
        case UI_DEV_CREATE: {
            if (d.created)
                return fail(EINVAL);
            d.created = true;
            ++creates;
            created.push_back(index);
            DeviceSpec spec;
            spec.name = d.name;
            spec.id = d.id;
            spec.autorepeat = d.types.count(EV_REP) != 0;
            for (const auto &type : d.codes) {
                for (int code : type.second)
                    spec.codes.emplace_back(uint16_t(type.first), uint16_t(code));
            }
            d.node = addNode(spec, int(index));
            touch(d.node);
            return 0;
        }
        case UI_DEV_DESTROY:
            if (!d.created || d.destroyed)
                return fail(EINVAL);
            destroyUinput(index);
            return 0;
        default:
            break;
        }
        if (_IOC_TYPE(request) == UINPUT_IOCTL_BASE && _IOC_NR(request) == 44 && d.created) { // sysname
            std::snprintf(static_cast<char *>(arg), _IOC_SIZE(request), "input%d", 100 + d.node);
            return 0;
        }
        return fail(EINVAL);
    }

    bool ioctl(int fd, unsigned long request, void *arg, int &result)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto n = nodeOfFd.find(fd);
        if (n != nodeOfFd.end()) {
            result = evdevIoctl(fd, nodes[n->second], request, arg);
            return true;
        }
        auto u = uinputOfFd.find(fd);
        if (u != uinputOfFd.end()) {
            result = uinputIoctl(u->second, request, arg);
            return true;
        }
        return false;
    }

    // Writes to a uinput device: before it is made, the old way of setting
    // it up (its description); afterwards events, which the kernel takes in
    // whole however many come.
    bool write(int fd, const void *buffer, size_t size, ssize_t &result)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto u = uinputOfFd.find(fd);
        if (u == uinputOfFd.end())
            return false;
        UinputFile &f = uinputs[u->second];
        result = ssize_t(size);
        if (f.device.created) {
            if (size % sizeof(input_event)) {
                result = fail(EINVAL);
                return true;
            }
            for (size_t at = 0; at < size; at += sizeof(input_event)) {
                input_event ev;
                std::memcpy(&ev, static_cast<const char *>(buffer) + at, sizeof ev);
                f.events.push_back({ev.type, ev.code, ev.value});
            }
        } else if (size == sizeof(uinput_user_dev)) {
            const auto *dev = static_cast<const uinput_user_dev *>(buffer);
            f.device.name = std::string(dev->name, strnlen(dev->name, UINPUT_MAX_NAME_SIZE));
            f.device.id = dev->id;
        } else {
            result = fail(EINVAL);
        }
        return true;
    }

    void deliver(Node &node, const std::vector<Event> &events)
    {
        for (const Event &e : events) {
            if (e.type == EV_KEY && e.code < KEY_CNT)
                node.keys[e.code] = e.value != 0;
            if (e.type == EV_LED && e.code < LED_CNT)
                node.leds[e.code] = e.value != 0;
            if (node.grabbedBy == -1)
                node.system.push_back(e);
        }
        for (Reader &r : node.readers) {
            if (node.grabbedBy == -1 || node.grabbedBy == r.clientFd)
                r.kernel.writeEvents(events);
        }
    }
};

namespace {
std::atomic<Kernel::State *> g_state{nullptr};
} // namespace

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
    if (::mkdtemp(folder))
        m_state->folder = folder;
    State *expected = nullptr;
    if (!g_state.compare_exchange_strong(expected, m_state))
        std::abort(); // one at a time
}

Kernel::~Kernel()
{
    g_state.store(nullptr);
    for (auto &n : m_state->nodes) {
        for (Reader &r : n.second.readers) {
            if (r.kernel.fd >= 0)
                __real_close(r.kernel.fd);
        }
        ::unlink(m_state->nodePath(n.first).c_str());
    }
    for (UinputFile &f : m_state->uinputs) {
        if (f.kernel.fd >= 0)
            __real_close(f.kernel.fd);
    }
    ::rmdir(m_state->folder.c_str());
    delete m_state;
}

int Kernel::plug(const DeviceSpec &spec)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    const int node = m_state->addNode(spec, -1);
    m_state->touch(node); // after the node exists: its appearance is the hot-plug
    return node;
}

void Kernel::unplug(int node)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->removeNode(node);
}

void Kernel::emit(int node, uint16_t type, uint16_t code, int32_t value)
{
    emitAll(node, {{type, code, value}});
}

void Kernel::emitAll(int node, const std::vector<Event> &events)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->deliver(m_state->nodes.at(node), events);
}

void Kernel::key(int node, uint16_t code, int32_t value)
{
    emitAll(node, {{EV_MSC, MSC_SCAN, code}, {EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
}

void Kernel::setKeyState(int node, uint16_t code, bool down)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->nodes.at(node).keys[code] = down;
}

void Kernel::dropEvents(int node)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    Node &n = m_state->nodes.at(node);
    for (Reader &r : n.readers) {
        if (n.grabbedBy == -1 || n.grabbedBy == r.clientFd)
            r.kernel.writeEvent({EV_SYN, SYN_DROPPED, 0});
    }
}

bool Kernel::watched() const { return m_state->watched.load(); }

bool Kernel::grabbed(int node) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->nodes.at(node).grabbedBy != -1;
}

int Kernel::readers(int node) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return int(m_state->nodes.at(node).readers.size());
}

std::vector<Event> Kernel::systemEvents(int node) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->nodes.at(node).system;
}

std::vector<Event> Kernel::writtenTo(int node, size_t count, int timeoutMs)
{
    std::vector<Event> out;
    eventually([&] {
        std::lock_guard<std::mutex> guard(m_state->lock);
        Node &n = m_state->nodes.at(node);
        for (Reader &r : n.readers)
            r.kernel.readInto(n.written);
        out = n.written;
        return out.size() >= count;
    }, timeoutMs);
    return out;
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
    for (size_t i : m_state->created)
        out.push_back(m_state->uinputs[i].device);
    return out;
}

int Kernel::uinputNamed(const std::string &prefix) const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (size_t i = 0; i < m_state->created.size(); ++i) {
        if (m_state->uinputs[m_state->created[i]].device.name.compare(0, prefix.size(), prefix) == 0)
            return int(i);
    }
    return -1;
}

std::vector<Event> Kernel::uinputEvents(int index, size_t count, int timeoutMs)
{
    std::vector<Event> out;
    eventually([&] {
        std::lock_guard<std::mutex> guard(m_state->lock);
        out = m_state->uinputs[m_state->created.at(size_t(index))].events;
        return out.size() >= count;
    }, timeoutMs);
    return out;
}

void Kernel::toUinputOwner(int index, uint16_t type, uint16_t code, int32_t value)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    UinputFile &f = m_state->uinputs[m_state->created.at(size_t(index))];
    if (f.kernel.fd >= 0)
        f.kernel.writeEvent({type, code, value});
}

} // namespace fakekernel

using fakekernel::Kernel;
using fakekernel::g_state;

namespace {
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
    if (Kernel::State *s = g_state.load())
        s->close(fd);
    return __real_close(fd);
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (Kernel::State *s = g_state.load()) {
        int result = -1;
        if (s->ioctl(fd, request, arg, result))
            return result;
    }
    return __real_ioctl(fd, request, arg);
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
    if (watch >= 0)
        s->watched = true;
    return watch;
}

} // extern "C"
