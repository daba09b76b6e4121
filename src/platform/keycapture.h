#pragma once
// Desktop-wide key capture: while installed, every key event of the desktop
// is taken away from the focused program and handed to one callback on the
// GUI thread. X11 (a keyboard grab on the root window) where a display
// exists; the simulated layer lets tests inject key events.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Message identifiers handed to the callback.
constexpr unsigned kWmKeyDown = 0x0100;
constexpr unsigned kWmKeyUp = 0x0101;
constexpr unsigned kWmSysKeyDown = 0x0104;
constexpr unsigned kWmSysKeyUp = 0x0105;

struct CapturedKey
{
    unsigned message = 0;  // one of the identifiers above
    uint16_t scanCode = 0; // set-1 scan code, without the extended prefix
};

using KeyCaptureCallback = std::function<void(const CapturedKey &)>;

class KeyCaptureLayer
{
public:
    virtual ~KeyCaptureLayer() = default;
    // A handle (> 0), or 0 when the system refused.
    virtual long install(KeyCaptureCallback callback) = 0;
    virtual bool remove(long handle) = 0;
};

KeyCaptureLayer &keyCaptureLayer();
void setKeyCaptureLayer(std::shared_ptr<KeyCaptureLayer> layer); // null: X11
std::shared_ptr<KeyCaptureLayer> makeX11KeyCaptureLayer();

class SimulatedKeyCaptureLayer : public KeyCaptureLayer
{
public:
    void setRefuse(bool refuse) { m_refuse = refuse; }
    int installed() const { return int(m_hooks.size()); }
    // Delivers a key event to every installed hook; false when none took it.
    bool inject(const CapturedKey &key);

    long install(KeyCaptureCallback callback) override;
    bool remove(long handle) override;

private:
    bool m_refuse = false;
    long m_next = 0;
    std::vector<std::pair<long, KeyCaptureCallback>> m_hooks;
};

} // namespace platform
