/*
 * Waits on and writes to sockets without letting a single send block. sendAll alternates sendNow
 * and waitFor until the data is gone or a wait runs out.
 */
#include "engine/socketio.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace engine {

bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

long sendNow(int fd, const char *data, size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return long(n);
        if (errno == EINTR)
            continue;
        // A full buffer is reported as 0, so that callers wait instead of giving up.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool sendAll(int fd, const char *data, size_t size, int ms)
{
    size_t sent = 0;
    while (sent < size) {
        const long n = sendNow(fd, data + sent, size - sent);
        if (n < 0)
            return false;
        sent += size_t(n);
        // The limit starts afresh after each partial send: with ms at 1000, a slow but moving
        // transfer may last much longer.
        if (sent < size && !waitFor(fd, POLLOUT, ms))
            return false;
    }
    return true;
}

bool peerGone(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    // A zero timeout only looks at the present state, without waiting.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void sendAtOnce(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace engine
