#pragma once
// HID device access as the virtual HID client needs it: list the HID device
// interfaces, open one, read its identity and top-level collection, and
// write output reports. The Linux layer presents our own virtual
// keyboard/mouse device (through uinput); the recording layer is for tests.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct HidAttributes
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

struct HidCaps
{
    uint16_t usagePage = 0;
    uint16_t usage = 0;
};

class HidLayer
{
public:
    virtual ~HidLayer() = default;
    // Paths of the present HID device interfaces; false with an error code
    // when the list cannot be made at all.
    virtual bool enumerate(std::vector<std::string> &paths, int &error) = 0;
    // A handle (> 0) or -1 with an error code.
    virtual int open(const std::string &path, int &error) = 0;
    virtual bool preparsedData(int handle) = 0;
    virtual bool attributes(int handle, HidAttributes &attributes) = 0;
    virtual bool caps(int handle, HidCaps &caps) = 0;
    virtual bool setNumInputBuffers(int handle, int count, int &error) = 0;
    virtual bool write(int handle, const uint8_t *data, size_t length, int &error) = 0;
    virtual void close(int handle) = 0;
    // Why the last listing or open found no device: the system's error
    // code, or 0 when there was none (or nothing to tell).
    virtual int accessError() { return 0; }
};

// The layer the process uses; the Linux one unless a test replaced it.
HidLayer &hidLayer();
// Replaces the process's layer (null restores the Linux one). Tests only;
// no client may be open while it changes.
void setHidLayer(std::shared_ptr<HidLayer> layer);

// Identity of our virtual device.
constexpr uint16_t kVirtualHidVendorId = 0x001F;
constexpr uint16_t kVirtualHidProductId = 0xBA1C;
constexpr uint16_t kVirtualHidUsagePage = 0xFF00;

std::shared_ptr<HidLayer> makeLinuxHidLayer();

} // namespace platform
