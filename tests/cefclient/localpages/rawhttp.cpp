/*
 * Speaks HTTP over plain loopback sockets and keeps what came back even when it is cut short. A
 * caller connects, sends raw bytes and picks a reader: up to the close, by length alone, or by the
 * full framing rules. The readers fill a Reply whose status stays 0 without an HTTP/1.1 status
 * line, and the framing decisions rest on its header lookup. Except in the one-shot exchange, the
 * caller owns the socket and closes it.
 */
#include "rawhttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace rawhttp {

std::string Reply::header(const std::string &name) const
{
    // The search moves to the first line break before it compares anything, which skips the status
    // line. The first matching field wins, and an absent field gives the same empty string as an
    // empty one.
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const size_t colon = head.find(':', at);
        const size_t end = head.find("\r\n", at);
        if (colon == std::string::npos || colon > end)
            continue;
        // The length check keeps a name from matching a longer field that begins with it:
        // "Content" must not find "Content-Length".
        if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && colon - at == name.size()) {
            size_t v = colon + 1;
            while (v < end && head[v] == ' ')
                ++v;
            return head.substr(v, end - v);
        }
    }
    return {};
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process. A send may also take only part of the bytes, hence
        // the loop.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

Reply readReply(int fd, int timeoutMs)
{
    std::string all;
    Reply r;
    for (;;) {
        // The timeout starts afresh with each wait, so it bounds the silence between two pieces of
        // data and not the whole read.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            r.closedByServer = true;
            break;
        }
        all.append(buf, size_t(n));
    }
    const size_t end = all.find("\r\n\r\n");
    // The head keeps the line break of its last field but not the blank line. If no blank line
    // came, whatever arrived counts as head and the body stays empty.
    r.head = all.substr(0, end == std::string::npos ? all.size() : end + 2);
    if (end != std::string::npos)
        r.body = all.substr(end + 4);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0)
        r.status = std::atoi(all.c_str() + 9);
    return r;
}

Reply readAnswer(int fd, int timeoutMs)
{
    std::string all;
    Reply r;
    size_t end = std::string::npos;
    size_t want = std::string::npos;
    while (want == std::string::npos || all.size() < want) {
        pollfd p{fd, POLLIN, 0};
        char buf[65536];
        const ssize_t n = ::poll(&p, 1, timeoutMs) > 0 ? ::recv(fd, buf, sizeof buf, 0) : -1;
        if (n <= 0) {
            // Only an orderly close counts here, not a timeout or an error. Status is still 0 on
            // this path, even if the head has been stored.
            r.closedByServer = n == 0;
            return r;
        }
        all.append(buf, size_t(n));
        if (end == std::string::npos && (end = all.find("\r\n\r\n")) != std::string::npos) {
            r.head = all.substr(0, end + 2);
            // The total to wait for, counted from the first byte: with the blank line's break
            // found at 34 and a length of 5, 34 + 4 + 5 = 43 bytes. A missing length reads as 0,
            // so the answer then ends with its head.
            want = end + 4 + size_t(std::atoll(r.header("Content-Length").c_str()));
        }
    }
    r.body = all.substr(end + 4);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0)
        r.status = std::atoi(all.c_str() + 9);
    return r;
}

namespace {

// Reads from a socket no further than asked, so that the next answer on the
// connection stays there.
struct Source
{
    int fd;
    int timeoutMs;
    bool closed = false;
    bool reset = false;

    // Up to n bytes (all of them unless the connection ended or went quiet).
    bool take(size_t n, std::string &into)
    {
        char buf[65536];
        while (n > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            // Asking for no more than n leaves later bytes in the socket for the next read; that
            // is also why lines are fetched one byte at a time.
            const ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
            if (got <= 0) {
                closed = true;
                reset = got < 0 && errno == ECONNRESET;
                return false;
            }
            into.append(buf, size_t(got));
            n -= size_t(got);
        }
        return true;
    }
    // A line without its CR LF.
    bool line(std::string &text)
    {
        text.clear();
        while (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
            if (!take(1, text))
                return false;
        text.resize(text.size() - 2);
        return true;
    }
};

} // namespace

Reply readFramed(int fd, int timeoutMs, bool headOnly)
{
    Reply r;
    Source in{fd, timeoutMs};
    std::string line;
    while (in.line(line) && !line.empty())
        r.head += line + "\r\n";
    if (r.head.compare(0, 9, "HTTP/1.1 ") == 0)
        r.status = std::atoi(r.head.c_str() + 9);
    const auto done = [&] {
        r.closedByServer = in.closed;
        r.reset = in.reset;
        return r;
    };
    // A leftover piece of a line means that the head broke off; the reply goes back with complete
    // still false.
    if (!line.empty() || r.status == 0)
        return done();
    // These answers have no body whatever their fields say. Waiting for the announced length of a
    // HEAD answer would only run into the timeout.
    if (headOnly || r.status == 204 || r.status == 304 || r.status < 200) {
        r.complete = true;
        return done();
    }
    if (strcasecmp(r.header("Transfer-Encoding").c_str(), "chunked") == 0) {
        for (;;) {
            if (!in.line(line))
                return done();
            // The size is hexadecimal and parsing stops at the first other character, so "1a;x"
            // gives 26.
            const size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0)
                break;
            std::string chunk;
            const bool whole = in.take(size, chunk);
            // Added before the check, so a chunk that broke off still leaves its received part in
            // the body.
            r.body += chunk;
            if (!whole || !in.line(line) || !line.empty())
                return done();
        }
        bool ended;
        // Trailer fields are read and dropped. The body counts as complete only once the blank
        // line after them has come.
        while ((ended = in.line(line)) && !line.empty()) {
        }
        r.complete = ended;
        return done();
    }
    if (!r.header("Content-Length").empty()) {
        r.complete = in.take(size_t(std::atoll(r.header("Content-Length").c_str())), r.body);
        return done();
    }
    // Up to the close, which a reset does not give.
    while (in.take(65536, r.body)) {
    }
    // The loop above also stops when the connection goes quiet; closed is then false and the body
    // counts as incomplete.
    r.complete = in.closed && !in.reset;
    return done();
}

Reply exchange(int port, const std::string &request, int timeoutMs)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    Reply r;
    if (sendAll(fd, request))
        r = readReply(fd, timeoutMs);
    ::close(fd);
    return r;
}

std::string request(const std::string &method, const std::string &target, const std::string &extraHeaders)
{
    // "Connection: close" asks the server to end the connection, which lets readReply finish
    // without waiting out its timeout. Extra headers must bring their own CR LF, since only the
    // closing blank line is added.
    return method + " " + target + " HTTP/1.1\r\nHost: ui.oxa.example.com\r\nConnection: close\r\n" + extraHeaders
        + "\r\n";
}

} // namespace rawhttp
