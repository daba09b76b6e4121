#include "engine/replywriter.h"

#include "engine/socketio.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace engine {

namespace {
using Clock = std::chrono::steady_clock;
// Bytes of a device read for one write.
constexpr qint64 kBlock = 256 * 1024;
} // namespace

struct ReplyWriter::Writing
{
    WaitingConnection connection;
    PendingAnswer answer;
    size_t sent = 0;
    bool keep = false;
    Clock::time_point deadline;
};

ReplyWriter::ReplyWriter(int ioTimeoutMs, Done done) : m_ioTimeoutMs(ioTimeoutMs), m_done(std::move(done)) {}

ReplyWriter::~ReplyWriter()
{
    stop();
}

bool ReplyWriter::start()
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void ReplyWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
    }
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    std::vector<Writing> left;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        left.swap(m_added);
    }
    for (Writing &w : left)
        m_done(std::move(w.connection), false);
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
}

bool ReplyWriter::advance(Writing &w)
{
    for (;;) {
        std::string &bytes = w.answer.bytes;
        if (w.sent == bytes.size()) {
            if (w.answer.deviceLeft <= 0) {
                m_done(std::move(w.connection), w.keep);
                return false;
            }
            bytes.resize(size_t(std::min(kBlock, w.answer.deviceLeft)));
            const qint64 n = w.answer.device->read(&bytes[0], qint64(bytes.size()));
            if (n <= 0) {
                // A file that shrank under us ends the connection.
                m_done(std::move(w.connection), false);
                return false;
            }
            bytes.resize(size_t(n));
            w.sent = 0;
            w.answer.deviceLeft -= n;
        }
        const long n = sendNow(w.connection.fd, bytes.data() + w.sent, bytes.size() - w.sent);
        if (n < 0) {
            m_done(std::move(w.connection), false);
            return false;
        }
        if (n == 0)
            return true;
        w.sent += size_t(n);
        w.deadline = Clock::now() + std::chrono::milliseconds(m_ioTimeoutMs);
    }
}

void ReplyWriter::write(WaitingConnection &&connection, PendingAnswer &&answer, bool keep)
{
    Writing w;
    w.connection = std::move(connection);
    w.answer = std::move(answer);
    w.keep = keep;
    w.deadline = Clock::now() + std::chrono::milliseconds(m_ioTimeoutMs);
    if (!advance(w))
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_stopped) {
            m_added.push_back(std::move(w));
            const uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);
            return;
        }
    }
    m_done(std::move(w.connection), false);
}

void ReplyWriter::run()
{
    std::vector<Writing> writing;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopped)
                break;
            for (Writing &w : m_added)
                writing.push_back(std::move(w));
            m_added.clear();
        }
        const Clock::time_point now = Clock::now();
        fds.assign(1, pollfd{m_wake, POLLIN, 0});
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const Writing &w : writing) {
            fds.push_back(pollfd{w.connection.fd, POLLOUT, 0});
            next = std::min(next, w.deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        const int r = ::poll(fds.data(), fds.size(), int(std::max<long long>(0, wait)) + 1);
        if (r < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            uint64_t n;
            (void)!::read(m_wake, &n, sizeof n);
        }
        const Clock::time_point later = Clock::now();
        std::vector<Writing> kept;
        kept.reserve(writing.size());
        for (size_t i = 0; i < writing.size(); ++i) {
            Writing &w = writing[i];
            if (fds[i + 1].revents && !advance(w))
                continue;
            if (later >= w.deadline) {
                // A client that takes nothing for that long is cut.
                m_done(std::move(w.connection), false);
                continue;
            }
            kept.push_back(std::move(w));
        }
        writing.swap(kept);
    }
    for (Writing &w : writing)
        m_done(std::move(w.connection), false);
}

} // namespace engine
