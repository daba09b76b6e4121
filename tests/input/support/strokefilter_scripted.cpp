/*
 * Plays strokes queued by a test to a stroke loop and keeps what the loop sends on. The loop sets
 * its filters, then alternates wait(), which names the device of the next wanted stroke, and
 * receive(), which takes it. One mutex guards the queue, flags and records, and one condition
 * variable wakes both the loop and a test blocked in waitDrained(). finish() ends the loop once
 * the queue is empty, interrupt() even before that.
 */
#include "strokefilter_scripted.h"

#include <chrono>

namespace platform {

void ScriptedFilterContext::push(int device, const Stroke &stroke)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.emplace_back(device, stroke);
    m_changed.notify_all();
}

void ScriptedFilterContext::pushKey(int device, uint16_t code, uint16_t state)
{
    Stroke s;
    s.key.code = code;
    s.key.state = state;
    // push() takes the lock itself. The mutex is not recursive, so these helpers must not hold it.
    push(device, s);
}

void ScriptedFilterContext::pushMouse(int device, uint16_t state)
{
    Stroke s;
    s.mouse.state = state;
    push(device, s);
}

void ScriptedFilterContext::finish()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_finished = true;
    m_changed.notify_all();
}

bool ScriptedFilterContext::waitDrained(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // An empty queue is not enough: the last stroke may be received but still in handling. m_taken
    // clears when the loop calls wait() again. The result is false on time-out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && !m_taken; });
}

std::vector<ScriptedFilterContext::Sent> ScriptedFilterContext::sent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sent;
}

void ScriptedFilterContext::clearSent()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_sent.clear();
}

uint16_t ScriptedFilterContext::filter(bool keyboards) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return keyboards ? m_keyboardFilter : m_mouseFilter;
}

bool ScriptedFilterContext::interrupted() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_interrupted;
}

void ScriptedFilterContext::setFilter(bool keyboards, uint16_t bits)
{
    std::lock_guard<std::mutex> lock(m_lock);
    (keyboards ? m_keyboardFilter : m_mouseFilter) = bits;
}

int ScriptedFilterContext::wait()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The previous stroke has been handled once the loop waits again.
    m_taken = false;
    m_changed.notify_all();
    for (;;) {
        // Tested before the queue, so an interrupt leaves waiting strokes undelivered.
        if (m_interrupted)
            return 0;
        while (!m_queue.empty()) {
            const int device = m_queue.front().first;
            const Stroke &s = m_queue.front().second;
            // A non-zero keyboard filter takes all key strokes, whatever its bits. A mouse stroke
            // needs a shared bit: state 1 with filter 2 passes by.
            const bool wanted = isFilterKeyboard(device) ? (m_keyboardFilter != 0)
                                : isFilterMouse(device)  ? (s.mouse.state & m_mouseFilter) != 0
                                                         : true;
            // The stroke stays at the front until receive() takes it.
            if (wanted)
                return device;
            // Not filtered: it passes on by itself.
            m_sent.push_back({device, s});
            // s refers to the front element, so it is copied into the record before this pop.
            m_queue.pop_front();
            m_changed.notify_all();
        }
        if (m_finished)
            return 0;
        m_changed.wait(lock);
    }
}

int ScriptedFilterContext::receive(int device, Stroke &stroke)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the front stroke can be taken, and only for the device wait() named.
    if (m_queue.empty() || m_queue.front().first != device)
        return 0;
    stroke = m_queue.front().second;
    m_queue.pop_front();
    m_taken = true;
    return 1;
}

bool ScriptedFilterContext::send(int device, const Stroke &stroke)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_sent.push_back({device, stroke});
    return true;
}

void ScriptedFilterContext::interrupt()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_interrupted = true;
    m_changed.notify_all();
}

} // namespace platform

namespace platform {
namespace {
// Forwards each call to a context the test also holds. The loop owns and destroys just this
// wrapper, so the test can still read the records afterwards.
class SharedContext : public FilterContext
{
public:
    explicit SharedContext(std::shared_ptr<FilterContext> c) : m_c(std::move(c)) {}
    void setFilter(bool keyboards, uint16_t bits) override { m_c->setFilter(keyboards, bits); }
    int wait() override { return m_c->wait(); }
    int receive(int device, Stroke &stroke) override { return m_c->receive(device, stroke); }
    bool send(int device, const Stroke &stroke) override { return m_c->send(device, stroke); }
    void interrupt() override { m_c->interrupt(); }
    void setRemappedKeys(const std::vector<ScanCode> &keys) override { m_c->setRemappedKeys(keys); }
    FilterAccess access(int waitMs) const override { return m_c->access(waitMs); }
    void setNotice(FilterNotice notice) override { m_c->setNotice(std::move(notice)); }

private:
    std::shared_ptr<FilterContext> m_c;
};
} // namespace

std::unique_ptr<FilterContext> sharedFilterContext(std::shared_ptr<FilterContext> context)
{
    return std::make_unique<SharedContext>(std::move(context));
}
} // namespace platform
