#pragma once
// A HID layer for tests: a configurable list of devices; every report written
// is recorded with the device it went to.
#include "platform/hidlayer.h"

#include <array>
#include <chrono>
#include <mutex>

namespace platform {

class RecordingHidLayer : public HidLayer
{
public:
    struct Device
    {
        std::string path;
        uint16_t vendorId = kVirtualHidVendorId;
        uint16_t productId = kVirtualHidProductId;
        uint16_t usagePage = kVirtualHidUsagePage;
        uint16_t usage = 1;
        bool openFails = false;
        bool setBuffersFails = false;
    };
    struct Report
    {
        std::string path;
        std::array<uint8_t, 65> bytes{};
        std::chrono::steady_clock::time_point at;
    };

    void addDevice(const Device &device);
    // The usual pair: control and message collection of our device.
    void addVirtualDevice(const std::string &prefix = "vhid");
    void setWriteFails(bool fails);
    void setEnumerateFails(bool fails);

    std::vector<Report> reports() const;
    void clearReports();
    int openHandles() const;
    // Writes to a closed or unset handle (a client used after its close).
    int writesAfterClose() const;

    bool enumerate(std::vector<std::string> &paths, int &error) override;
    int open(const std::string &path, int &error) override;
    bool preparsedData(int handle) override;
    bool attributes(int handle, HidAttributes &attributes) override;
    bool caps(int handle, HidCaps &caps) override;
    bool setNumInputBuffers(int handle, int count, int &error) override;
    bool write(int handle, const uint8_t *data, size_t length, int &error) override;
    void close(int handle) override;

private:
    const Device *deviceOf(int handle) const;

    mutable std::mutex m_lock;
    std::vector<Device> m_devices;
    std::vector<std::pair<int, size_t>> m_open; // handle, device index
    std::vector<int> m_closed;
    std::vector<Report> m_reports;
    int m_next = 100;
    int m_writesAfterClose = 0;
    bool m_writeFails = false;
    bool m_enumerateFails = false;
};

} // namespace platform
