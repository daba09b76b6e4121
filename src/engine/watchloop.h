#pragma once
// A thread that watches many sockets at once, and the hand-over of new ones
// to it from other threads; the head reader and the reply writer run on
// one each. Internal to the engine layer.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

template <typename Item>
class WatchLoop
{
public:
    using Clock = std::chrono::steady_clock;

    WatchLoop() = default;
    ~WatchLoop() { stop(); }
    WatchLoop(const WatchLoop &) = delete;
    WatchLoop &operator=(const WatchLoop &) = delete;

    // Runs body on a thread of its own; false when it cannot.
    bool start(std::function<void()> body)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (m_wake < 0)
                return false;
        }
        m_thread = std::thread(std::move(body));
        return true;
    }

    // Tells the thread to end and waits for it: the items handed over and
    // not yet taken.
    std::vector<Item> stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopped = true;
            signal();
        }
        if (m_thread.joinable())
            m_thread.join();
        std::vector<Item> left;
        // Closed under the lock: other threads may still wake the loop, and
        // the number may be reused for another file at once.
        std::lock_guard<std::mutex> lock(m_lock);
        left.swap(m_added);
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
        return left;
    }

    // From any thread; false, with the item left as it was, once stopped.
    bool add(Item &item)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped)
            return false;
        m_added.push_back(std::move(item));
        signal();
        return true;
    }

    // Wakes the thread from its wait (any thread).
    void wake()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        signal();
    }

    // On the thread: appends the items handed over since; false once the
    // thread is to end.
    bool take(std::vector<Item> &into)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped)
            return false;
        for (Item &item : m_added)
            into.push_back(std::move(item));
        m_added.clear();
        return true;
    }

    // On the thread: fds for a wait, the loop's own first.
    void begin(std::vector<pollfd> &fds) const { fds.assign(1, pollfd{m_wake, POLLIN, 0}); }

    // On the thread: waits until one of fds is ready, an item comes or next
    // has passed; false when the sockets cannot be watched.
    bool wait(std::vector<pollfd> &fds, Clock::time_point next)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        const int r = ::poll(fds.data(), fds.size(), int(std::max<long long>(0, std::min<long long>(ms, 1 << 30))) + 1);
        if (r < 0 && errno != EINTR)
            return false;
        if (fds[0].revents) {
            uint64_t n;
            (void)!::read(m_wake, &n, sizeof n);
        }
        return true;
    }

private:
    // With m_lock held.
    void signal()
    {
        if (m_wake < 0)
            return;
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Item> m_added;
    bool m_stopped = false;
};

} // namespace engine
