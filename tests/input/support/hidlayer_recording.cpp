/*
 * Keeps an in-memory list of devices and plays a HID layer on top of it. Opening a path gives a
 * handle tied to that device's place in the list; the later calls look the handle up, and a
 * successful write stores a time-stamped copy of the bytes under the device's path. Failure
 * switches, global or per device, make chosen calls fail with a fixed errno value. One mutex
 * guards all state, so tests may change settings or read results while another thread uses the
 * layer.
 */
#include "hidlayer_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

void RecordingHidLayer::addDevice(const Device &device)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.push_back(device);
}

// Takes no lock itself: addDevice locks for each device, and the mutex is not recursive. Another
// thread can therefore enumerate between the two and see only the control path.
void RecordingHidLayer::addVirtualDevice(const std::string &prefix)
{
    Device control;
    control.path = prefix + "/control";
    control.usage = 1;
    Device message = control;
    message.path = prefix + "/message";
    message.usage = 2;
    addDevice(control);
    addDevice(message);
}

void RecordingHidLayer::setWriteFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_writeFails = fails;
}

void RecordingHidLayer::setEnumerateFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_enumerateFails = fails;
}

std::vector<RecordingHidLayer::Report> RecordingHidLayer::reports() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reports;
}

void RecordingHidLayer::clearReports()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_reports.clear();
}

int RecordingHidLayer::openHandles() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return int(m_open.size());
}

int RecordingHidLayer::writesAfterClose() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_writesAfterClose;
}

bool RecordingHidLayer::enumerate(std::vector<std::string> &paths, int &error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_enumerateFails) {
        error = EIO;
        return false;
    }
    paths.clear();
    for (const Device &d : m_devices)
        paths.push_back(d.path);
    return true;
}

int RecordingHidLayer::open(const std::string &path, int &error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].path != path)
            continue;
        if (m_devices[i].openFails) {
            error = EACCES;
            return -1;
        }
        // Counted up before use, so the first handle is 101 and no number is given out twice; a
        // stale handle can't come to mean a newer open.
        const int handle = ++m_next;
        // The index stays right because devices are only ever appended.
        m_open.emplace_back(handle, i);
        return handle;
    }
    error = ENOENT;
    return -1;
}

// Call with m_lock held, and drop the pointer before releasing it: addDevice may move the vector's
// elements.
const RecordingHidLayer::Device *RecordingHidLayer::deviceOf(int handle) const
{
    for (const auto &entry : m_open) {
        if (entry.first == handle)
            return &m_devices[entry.second];
    }
    return nullptr;
}

bool RecordingHidLayer::preparsedData(int handle)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return deviceOf(handle) != nullptr;
}

bool RecordingHidLayer::attributes(int handle, HidAttributes &attributes)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Device *d = deviceOf(handle);
    if (!d)
        return false;
    attributes = {d->vendorId, d->productId};
    return true;
}

bool RecordingHidLayer::caps(int handle, HidCaps &caps)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Device *d = deviceOf(handle);
    if (!d)
        return false;
    caps = {d->usagePage, d->usage};
    return true;
}

bool RecordingHidLayer::setNumInputBuffers(int handle, int count, int &error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Device *d = deviceOf(handle);
    if (!d || d->setBuffersFails) {
        error = EINVAL;
        return false;
    }
    return true;
}

bool RecordingHidLayer::write(int handle, const uint8_t *data, size_t length, int &error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Device *d = deviceOf(handle);
    if (!d) {
        // Counts the -1 of a failed open as well as closed handles; a positive number that was
        // never given out fails with EBADF uncounted.
        if (handle <= 0 || std::find(m_closed.begin(), m_closed.end(), handle) != m_closed.end())
            ++m_writesAfterClose;
        error = EBADF;
        return false;
    }
    if (m_writeFails) {
        error = EIO;
        return false;
    }
    Report r;
    r.path = d->path;
    // Longer data is cut at 65 bytes; shorter data leaves the rest zero.
    std::memcpy(r.bytes.data(), data, std::min(length, r.bytes.size()));
    r.at = std::chrono::steady_clock::now();
    m_reports.push_back(r);
    return true;
}

void RecordingHidLayer::close(int handle)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(m_open.begin(), m_open.end(),
                           [handle](const std::pair<int, size_t> &e) { return e.first == handle; });
    // A second close finds nothing, so m_closed holds each handle once.
    if (it != m_open.end()) {
        m_open.erase(it);
        m_closed.push_back(handle);
    }
}

} // namespace platform
