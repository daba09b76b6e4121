// The virtual keyboard/mouse device on Linux: one uinput device that carries
// the identity the client looks for and replays each output report as input
// events. It exists while a handle of its control collection is open (the
// client's search opens that collection more than once). Without
// /dev/uinput (or the right to write it) no interface is listed, so the
// client simply does not find its device.
#include "platform/hidlayer.h"
#include "platform/inputcodes.h"
#include "platform/virtualhidreport.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

// These are keys that open compares whole, not paths in the file system.
const char kControlPath[] = "uinput:oxa-virtual-hid:1";
const char kMessagePath[] = "uinput:oxa-virtual-hid:2";

// What an open handle stands for: usage 1 is the control collection, which holds the uinput device
// and takes reports; usage 2 can be opened and queried but not written.
struct Collection
{
    uint16_t usage = 0;
};

// Builds the device from a temporary libevdev description. Returns null with a positive errno
// value in error on failure; the caller owns the result.
libevdev_uinput *createDevice(int &error)
{
    libevdev *dev = libevdev_new();
    libevdev_set_name(dev, "Oxa Virtual HID");
    libevdev_set_id_bustype(dev, BUS_VIRTUAL);
    libevdev_set_id_vendor(dev, kVirtualHidVendorId);
    libevdev_set_id_product(dev, kVirtualHidProductId);
    libevdev_enable_event_type(dev, EV_KEY);
    // The kernel drops events whose code was not enabled before the device was created, so each
    // key the table knows is enabled here. Usages without a Linux code give 0 and are skipped.
    for (int usage = 0; usage <= 0xFF; ++usage) {
        if (const int code = evdevFromHidUsage(uint8_t(usage)))
            libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
    }
    for (int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA})
        libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
    libevdev_enable_event_type(dev, EV_REL);
    for (int code : {REL_X, REL_Y, REL_WHEEL})
        libevdev_enable_event_code(dev, EV_REL, code, nullptr);
    libevdev_uinput *uidev = nullptr;
    // In managed mode libevdev opens /dev/uinput itself and closes it again when the device is
    // destroyed.
    const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev);
    libevdev_free(dev);
    if (rc < 0) {
        error = -rc;
        return nullptr;
    }
    return uidev;
}

class LinuxHidLayer : public HidLayer
{
public:
    ~LinuxHidLayer() override
    {
        if (m_device)
            libevdev_uinput_destroy(m_device);
    }

    bool enumerate(std::vector<std::string> &paths, int &error) override
    {
        paths.clear();
        // Opening for writing tests both that uinput exists and that this process may use it. A
        // failure still returns true with an empty list; the reason is kept for accessError.
        const int fd = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
        const int openError = errno;
        std::lock_guard<std::mutex> lock(m_lock);
        m_error = fd < 0 ? openError : 0;
        if (fd < 0)
            return true; // no interface: nothing to list
        ::close(fd);
        paths.push_back(kControlPath);
        paths.push_back(kMessagePath);
        error = 0;
        return true;
    }

    int open(const std::string &path, int &error) override
    {
        Collection c;
        if (path == kControlPath)
            c.usage = 1;
        else if (path == kMessagePath)
            c.usage = 2;
        else {
            error = ENOENT;
            return -1;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // Only the first control handle creates the device; later ones share it and raise the
        // count. A failed creation returns before the count or the handle map changes.
        if (c.usage == 1 && !m_device) {
            m_device = createDevice(error);
            if (!m_device) {
                m_error = error;
                return -1;
            }
            // A new device starts with a new decoder, so nothing decoded for an earlier device
            // carries over.
            m_decoder = VirtualHidReportDecoder();
        }
        if (c.usage == 1)
            ++m_deviceUsers;
        // Handles start at 1 and count upwards, so a closed handle does not come to mean a later
        // one.
        const int handle = ++m_next;
        m_handles.emplace(handle, c);
        return handle;
    }

    bool preparsedData(int handle) override { return find(handle, nullptr); }

    bool attributes(int handle, HidAttributes &attributes) override
    {
        if (!find(handle, nullptr))
            return false;
        attributes = {kVirtualHidVendorId, kVirtualHidProductId};
        return true;
    }

    bool caps(int handle, HidCaps &caps) override
    {
        Collection c;
        if (!find(handle, &c))
            return false;
        caps = {kVirtualHidUsagePage, c.usage};
        return true;
    }

    // The count is checked but not stored; 2 is the lowest accepted.
    bool setNumInputBuffers(int handle, int count, int &error) override
    {
        if (!find(handle, nullptr) || count < 2) {
            error = EINVAL;
            return false;
        }
        return true;
    }

    bool write(int handle, const uint8_t *data, size_t length, int &error) override
    {
        // Held for the whole report, so that the events of two writers do not mix and close cannot
        // destroy the device in between.
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_handles.find(handle);
        if (it == m_handles.end() || it->second.usage != 1 || !m_device) {
            error = EBADF;
            return false;
        }
        // One report can give several events. When one fails, those before it have already been
        // sent.
        for (const InputEventOut &e : m_decoder.decode(data, length)) {
            const int rc = libevdev_uinput_write_event(m_device, e.type, e.code, e.value);
            if (rc < 0) {
                error = -rc;
                return false;
            }
        }
        return true;
    }

    void close(int handle) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return;
        // The count drops only for control handles, as the second test is not reached for others.
        // With two of them open, the first close leaves 1 and the device stays; the second reaches
        // 0 and destroys it.
        if (it->second.usage == 1 && --m_deviceUsers == 0) {
            libevdev_uinput_destroy(m_device);
            m_device = nullptr;
        }
        m_handles.erase(it);
    }

    int accessError() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_error;
    }

private:
    // Takes m_lock itself, so a caller must not hold it: the mutex is not recursive. The entry is
    // copied out because another thread may erase it once the lock is released.
    bool find(int handle, Collection *out)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return false;
        if (out)
            *out = it->second;
        return true;
    }

    std::mutex m_lock;
    std::map<int, Collection> m_handles;
    int m_next = 0;
    libevdev_uinput *m_device = nullptr; // while control handles are open
    int m_deviceUsers = 0;
    // errno value of the last probe in enumerate, or of a later failed device creation.
    int m_error = 0;
    VirtualHidReportDecoder m_decoder;
};

std::mutex g_layerLock;
std::shared_ptr<HidLayer> g_layer;

} // namespace

std::shared_ptr<HidLayer> makeLinuxHidLayer() { return std::make_shared<LinuxHidLayer>(); }

// Creates the Linux layer on first use. The lock covers the pointer but not the use of the
// returned reference, which setHidLayer can leave dangling by dropping the last owner.
HidLayer &hidLayer()
{
    std::lock_guard<std::mutex> lock(g_layerLock);
    if (!g_layer)
        g_layer = makeLinuxHidLayer();
    return *g_layer;
}

void setHidLayer(std::shared_ptr<HidLayer> layer)
{
    std::lock_guard<std::mutex> lock(g_layerLock);
    g_layer = std::move(layer);
}

} // namespace platform
