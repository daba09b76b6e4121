/*
 * Sends an answer's in-memory bytes, then its device's, keeping the position in a Writing. write()
 * first tries on the caller's thread; what the socket does not take goes through m_loop to run(),
 * which polls the sockets and calls advance() on the ready ones. Every answer leaves through
 * finish(), so m_done may run on the caller's, the writer's or the stopping thread.
 */
#include "engine/replywriter.h"

#include "engine/socketio.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace engine {

namespace {
using Clock = std::chrono::steady_clock;
// Bytes of a device read for one write.
constexpr qint64 kBlock = 64 * 1024;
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
    return m_loop.start([this] { run(); });
}

void ReplyWriter::stop()
{
    for (Writing &w : m_loop.stop())
        finish(w, false);
}

void ReplyWriter::finish(Writing &w, bool keep)
{
    // The file and the buffer go first: the connection's place may be
    // taken by the next one as soon as it is done.
    w.answer = PendingAnswer();
    m_done(std::move(w.connection), keep);
}

bool ReplyWriter::advance(Writing &w)
{
    for (;;) {
        std::string &bytes = w.answer.bytes;
        // The buffer is spent, so it is refilled from the device. With full reads, 150 KiB go out
        // as 64, 64 and 22 KiB.
        if (w.sent == bytes.size()) {
            if (w.answer.deviceLeft <= 0) {
                finish(w, w.keep);
                return false;
            }
            bytes.resize(size_t(std::min(kBlock, w.answer.deviceLeft)));
            const qint64 n = w.answer.device->read(&bytes[0], qint64(bytes.size()));
            if (n <= 0) {
                // A file that shrank under us ends the connection.
                finish(w, false);
                return false;
            }
            bytes.resize(size_t(n));
            w.sent = 0;
            w.answer.deviceLeft -= n;
        }
        const long n = sendNow(w.connection.fd, bytes.data() + w.sent, bytes.size() - w.sent);
        if (n < 0) {
            finish(w, false);
            return false;
        }
        // Nothing more fits now; sent marks where the next call resumes.
        if (n == 0)
            return true;
        w.sent += size_t(n);
        // Each progress moves the deadline, so it limits a stall and not the whole transfer.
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
    if (advance(w) && !m_loop.add(w))
        finish(w, false);
}

void ReplyWriter::run()
{
    std::vector<Writing> writing;
    std::vector<pollfd> fds;
    for (;;) {
        if (!m_loop.take(writing))
            break;
        const Clock::time_point now = Clock::now();
        m_loop.begin(fds);
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const Writing &w : writing) {
            fds.push_back(pollfd{w.connection.fd, POLLOUT, 0});
            next = std::min(next, w.deadline);
        }
        if (!m_loop.wait(fds, next))
            break;
        const Clock::time_point later = Clock::now();
        std::vector<Writing> kept;
        kept.reserve(writing.size());
        for (size_t i = 0; i < writing.size(); ++i) {
            Writing &w = writing[i];
            // Index i + 1, since begin() leaves one entry of its own ahead of the sockets.
            // Advancing comes before the deadline check, so an answer that just made progress gets
            // its new deadline.
            if (fds[i + 1].revents && !advance(w))
                continue;
            if (later >= w.deadline) {
                // A client that takes nothing for that long is cut.
                finish(w, false);
                continue;
            }
            kept.push_back(std::move(w));
        }
        writing.swap(kept);
    }
    // Answers this thread still holds when the loop ends are reported too, so their connections
    // reach m_done.
    for (Writing &w : writing)
        finish(w, false);
}

} // namespace engine
