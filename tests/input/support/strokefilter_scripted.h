#pragma once
// A filter context fed by the test: strokes are queued with their device,
// delivered in order, and every stroke sent on is recorded.
#include "platform/strokefilter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

class ScriptedFilterContext : public FilterContext
{
public:
    struct Sent
    {
        int device;
        Stroke stroke;
    };

    void push(int device, const Stroke &stroke);
    void pushKey(int device, uint16_t code, uint16_t state);
    void pushMouse(int device, uint16_t state);
    // No more strokes: wait() answers 0 once the queue is empty.
    void finish();
    // Blocks until every queued stroke has been taken and handled.
    bool waitDrained(int timeoutMs = 5000);

    std::vector<Sent> sent() const;
    void clearSent();
    uint16_t filter(bool keyboards) const;
    bool interrupted() const;

    void setFilter(bool keyboards, uint16_t bits) override;
    int wait() override;
    int receive(int device, Stroke &stroke) override;
    bool send(int device, const Stroke &stroke) override;
    void interrupt() override;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<int, Stroke>> m_queue;
    std::vector<Sent> m_sent;
    bool m_taken = false; // a stroke is out with the loop
    bool m_finished = false;
    bool m_interrupted = false;
    uint16_t m_keyboardFilter = 0;
    uint16_t m_mouseFilter = 0;
};

} // namespace platform

namespace platform {
// A context for the loop that forwards to one the test keeps.
std::unique_ptr<FilterContext> sharedFilterContext(std::shared_ptr<FilterContext> context);
} // namespace platform
