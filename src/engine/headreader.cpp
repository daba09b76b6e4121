/*
 * One thread polls the connections that wait for a request's head and gathers bytes until a head
 * is whole. Other threads put connections in with add(), through the watch loop; run() takes them
 * over, sets a deadline and reads what arrives. examine() then decides whether a connection keeps
 * waiting, is refused or goes to m_ready. The list of waiting connections is local to run() and
 * needs no lock.
 */
#include "engine/headreader.h"

#include "engine/requesthead.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace engine {

namespace {
using Clock = std::chrono::steady_clock;
// Heads this large are let go with their memory given back to the system:
// the allocator would keep it for good.
constexpr size_t kLargeHead = 256 * 1024;
} // namespace

struct HeadReader::Waiting
{
    WaitingConnection connection;
    Clock::time_point deadline;
    bool started = false; // a request's first byte has come
    size_t searched = 0;  // bytes searched for the head's end
};

HeadReader::HeadReader(const ResponderLimits &limits, Ready ready, Close close)
    : m_limits(limits), m_ready(std::move(ready)), m_close(std::move(close))
{
}

HeadReader::~HeadReader()
{
    stop();
}

bool HeadReader::start()
{
    return m_loop.start([this] { run(); });
}

void HeadReader::stop()
{
    // These were added but not yet taken by run(), which closes the ones it holds itself as it
    // ends.
    for (WaitingConnection &c : m_loop.stop())
        m_close(c.fd);
}

void HeadReader::add(WaitingConnection &&connection)
{
    if (!m_loop.add(connection))
        m_close(connection.fd);
}

void HeadReader::release(WaitingConnection &connection)
{
    // Judged by the length, before it is reset, since the data may have been moved out by now.
    const bool large = connection.headLength >= kLargeHead;
    connection.head = RequestHead();
    connection.headLength = 0;
    if (large)
        trimSoon();
}

void HeadReader::trimSoon()
{
    m_trimWanted = true;
    m_loop.wake();
}

// The send does not block, as this thread serves the other connections too; whatever the socket's
// buffer cannot take is lost, and the connection is closed either way.
void HeadReader::refuse(Waiting &w, const char *statusLine)
{
    // Best effort: the client may not read any more.
    const std::string answer = std::string("HTTP/1.1 ") + statusLine
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(w.connection.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    drop(w);
}

void HeadReader::drop(Waiting &w)
{
    m_close(w.connection.fd);
    // Capacity counts, not size, because it is the memory held; the swap below frees it, where
    // clear() would keep it.
    if (w.connection.data.capacity() >= kLargeHead)
        m_releasedLarge = true;
    std::string().swap(w.connection.data);
}

bool HeadReader::examine(Waiting &w)
{
    std::string &data = w.connection.data;
    // Empty lines before a request line are no part of it.
    if (w.searched == 0) {
        const size_t empty = leadingEmptyLines(data);
        data.erase(0, empty);
        // A lone CR may be half of an empty line. searched stays 0, so the next call strips again
        // once more bytes are in.
        if (data.size() == 1 && data[0] == '\r')
            return true;
    }
    const size_t length = requestHeadLength(data, w.searched);
    w.searched = data.size();
    // With a limit of 1000, 1000 bytes without an end keep waiting and 1001 are refused. A whole
    // head is judged by its own length, so bytes of a body behind it do not count.
    if (length == 0 && data.size() <= size_t(m_limits.maxHeadBytes))
        return true;
    if (length == 0 || length > size_t(m_limits.maxHeadBytes)) {
        refuse(w, "431 Request Header Fields Too Large");
        return false;
    }
    RequestHead &head = w.connection.head;
    head = RequestHead();
    const int status = parseRequestHead(data.substr(0, length), head);
    if (status != 0) {
        refuse(w, status == 505 ? "505 HTTP Version Not Supported"
                  : status == 431 ? "431 Request Header Fields Too Large"
                                  : "400 Bad Request");
        return false;
    }
    w.connection.headLength = length;
    // The descriptor now belongs to the receiver; false keeps the caller from using w again.
    m_ready(std::move(w.connection));
    return false;
}

void HeadReader::run()
{
    std::vector<Waiting> waiting;
    std::vector<pollfd> fds;
    std::vector<char> block(64 * 1024);
    Clock::time_point lastTrim;
    for (;;) {
        std::vector<WaitingConnection> added;
        if (!m_loop.take(added))
            break;
        const Clock::time_point now = Clock::now();
        for (WaitingConnection &c : added) {
            Waiting w;
            w.started = !c.data.empty();
            w.deadline = now + std::chrono::milliseconds(w.started ? m_limits.headTimeoutMs : m_limits.idleTimeoutMs);
            w.connection = std::move(c);
            // Bytes left over from the request before may hold a whole head.
            if (!w.started || examine(w))
                waiting.push_back(std::move(w));
        }

        m_loop.begin(fds);
        // Wakes at least about once a second, so a trim put off by the half-second limit below
        // still happens when nothing arrives.
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const Waiting &w : waiting) {
            fds.push_back(pollfd{w.connection.fd, POLLIN, 0});
            next = std::min(next, w.deadline);
        }
        if (!m_loop.wait(fds, next))
            break;

        const Clock::time_point later = Clock::now();
        std::vector<Waiting> kept;
        kept.reserve(waiting.size());
        for (size_t i = 0; i < waiting.size(); ++i) {
            Waiting &w = waiting[i];
            // Slot 0 is the loop's own, so waiting[i] is at i + 1.
            if (fds[i + 1].revents) {
                std::string &data = w.connection.data;
                // One more byte than a head may take tells that it is too long.
                const size_t room = size_t(m_limits.maxHeadBytes) + 1 - std::min(data.size(), size_t(m_limits.maxHeadBytes));
                // With a limit of 1000 and 990 bytes held, at most 11 are read.
                const ssize_t n = ::recv(w.connection.fd, block.data(), std::min(block.size(), room), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    drop(w);
                    continue;
                }
                if (n > 0) {
                    if (!w.started) {
                        w.started = true;
                        // Set once, at the first byte: later bytes do not extend it, so a client
                        // that trickles its head still runs out of time.
                        w.deadline = later + std::chrono::milliseconds(m_limits.headTimeoutMs);
                    }
                    data.append(block.data(), size_t(n));
                    if (!examine(w))
                        continue;
                }
            }
            if (later >= w.deadline) {
                // An idle connection just ends; a request that is too slow hears why.
                if (w.started)
                    refuse(w, "408 Request Timeout");
                else
                    drop(w);
                continue;
            }
            kept.push_back(std::move(w));
        }
        waiting.swap(kept);

        // Heads still coming may hold only so much together: the largest goes.
        size_t total = 0;
        for (const Waiting &w : waiting)
            total += w.connection.data.size();
        while (total > size_t(m_limits.maxHeadBytesInAll) && !waiting.empty()) {
            auto largest = std::max_element(waiting.begin(), waiting.end(), [](const Waiting &a, const Waiting &b) {
                return a.connection.data.size() < b.connection.data.size();
            });
            // Subtracted first, since refuse() empties the data. With a limit of 1000 and sizes
            // 600, 300 and 200, only the 600 goes, leaving 500.
            total -= largest->connection.data.size();
            refuse(*largest, "431 Request Header Fields Too Large");
            waiting.erase(largest);
        }
        if (m_trimWanted.exchange(false))
            m_releasedLarge = true;
        if (m_releasedLarge && later - lastTrim >= std::chrono::milliseconds(500)) {
            ::malloc_trim(0);
            lastTrim = later;
            m_releasedLarge = false;
        }
    }
    for (Waiting &w : waiting)
        m_close(w.connection.fd);
}

} // namespace engine
