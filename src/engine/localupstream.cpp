#include "engine/localupstream.h"

#include "engine/socketio.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// An answer's head may take this many bytes, as much as the engine itself
// takes from a host.
constexpr size_t kMaxAnswerHead = 256 * 1024;
// A chunk's size line (with its extensions) may take this many.
constexpr size_t kMaxChunkLine = 4096;

const char *reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
    }
}

std::string hex(size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// The lines of the fields that go on past this connection: neither its own
// nor those its Connection field names, which belong to it only.
std::string endToEndFields(const HeaderFields &fields)
{
    const std::set<std::string> options = fields.tokens("Connection");
    std::string lines;
    for (const auto &f : fields.all())
        if (!isHopHeader(f.first) && !options.count(HeaderFields::lowered(f.first)))
            lines += f.first + ": " + f.second + "\r\n";
    return lines;
}

// The answer's transfer codings: none, chunked alone (which the page's
// framing replaces), or others, whose bytes the page would take for the
// body's own.
enum class Coding { None, Chunked, Other };

Coding transferCoding(const HeaderFields &fields)
{
    int codings = 0;
    bool chunked = false;
    for (const auto &f : fields.all()) {
        if (strcasecmp(f.first.c_str(), "Transfer-Encoding") != 0)
            continue;
        // An empty value names no coding it could be read by.
        if (trimmedField(f.second).empty())
            return Coding::Other;
        for (size_t at = 0; at <= f.second.size();) {
            const size_t comma = std::min(f.second.find(',', at), f.second.size());
            const std::string coding = trimmedField(f.second.substr(at, comma - at));
            if (!coding.empty()) {
                ++codings;
                chunked = strcasecmp(coding.c_str(), "chunked") == 0;
            }
            at = comma + 1;
        }
    }
    if (codings == 0)
        return Coding::None;
    return codings == 1 && chunked ? Coding::Chunked : Coding::Other;
}

} // namespace

std::string statusLine(int status, const std::string &reason)
{
    return "HTTP/1.1 " + std::to_string(status) + ' ' + (reason.empty() ? std::string(reasonOf(status)) : reason)
        + "\r\n";
}

bool isHopHeader(const std::string &name)
{
    static const char *const hop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                      "Proxy-Authenticate", "TE", "Trailer", "Transfer-Encoding", "Upgrade",
                                      "Host", "Content-Length", "Expect"};
    for (const char *h : hop)
        if (strcasecmp(name.c_str(), h) == 0)
            return true;
    return false;
}

struct LocalUpstream::Exchange
{
    int pageFd = -1;
    int hostFd = -1;
    // Received from the host and not yet used.
    std::string buffer;
    // The host closed its side: the one sound end of a body without a length.
    bool hostClosed = false;

    // Waits for the host's socket while watching the page's; false when
    // the time passed or the page left.
    bool wait(short events, int ms) const
    {
        pollfd p[2] = {{hostFd, events, 0}, {pageFd, POLLRDHUP, 0}};
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            const int r = ::poll(p, 2, int(std::max<long long>(0, left)));
            if (r < 0 && errno == EINTR)
                continue;
            return r > 0 && !p[1].revents;
        }
    }

    // More bytes of the host's into the buffer; false when it has ended,
    // failed or stalled, or the page has left.
    bool receive(int stallMs)
    {
        if (!wait(POLLIN, stallMs))
            return false;
        char block[65536];
        ssize_t n;
        do
            n = ::recv(hostFd, block, sizeof block, 0);
        while (n < 0 && errno == EINTR);
        hostClosed = n == 0;
        if (n <= 0)
            return false;
        buffer.append(block, size_t(n));
        return true;
    }
};

LocalUpstream::LocalUpstream(std::string host, int port, std::string hostHeader, int stallMs, int ioTimeoutMs)
    : m_host(std::move(host)), m_port(port), m_hostHeader(std::move(hostHeader)), m_stallMs(stallMs),
      m_ioTimeoutMs(ioTimeoutMs)
{
}

bool LocalUpstream::enter(int fd)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped)
        return false;
    m_inFlight.insert(fd);
    return true;
}

void LocalUpstream::leave(int fd)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_inFlight.erase(fd);
}

void LocalUpstream::stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    for (int fd : m_inFlight)
        ::shutdown(fd, SHUT_RDWR);
}

int LocalUpstream::connectToHost(Exchange &ex)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(m_host.c_str(), std::to_string(m_port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // A host that does not answer at all holds the request no longer than
    // this; once it answers, only a stall ends it.
    const int connectMs = std::min(m_stallMs, 5000);
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (!enter(fd)) {
            ::close(fd);
            fd = -1;
            break;
        }
        ex.hostFd = fd;
        bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS && ex.wait(POLLOUT, connectMs)) {
            int error = 0;
            socklen_t length = sizeof error;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (!ok) {
            leave(fd);
            ::close(fd);
            fd = -1;
            ex.hostFd = -1;
            if (peerGone(ex.pageFd))
                break;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0)
        sendAtOnce(fd);
    return fd;
}

bool LocalUpstream::readHead(Exchange &ex, ResponseHead &head)
{
    for (;;) {
        size_t length = 0;
        size_t searched = 0;
        while ((length = requestHeadLength(ex.buffer, searched)) == 0) {
            searched = ex.buffer.size();
            if (ex.buffer.size() > kMaxAnswerHead || !ex.receive(m_stallMs))
                return false;
        }
        head = ResponseHead();
        if (length > kMaxAnswerHead || !parseResponseHead(ex.buffer.substr(0, length), head))
            return false;
        ex.buffer.erase(0, length);
        // Interim answers (100 Continue) go no further; a switch of protocols is
        // not passed on.
        if (head.status == 101)
            return false;
        if (head.status >= 200)
            return true;
    }
}

bool LocalUpstream::relayBody(Exchange &ex, const ResponseHead &head, bool chunkedOut)
{
    const bool chunkedIn = transferCoding(head.fields) == Coding::Chunked;
    const qint64 left = chunkedIn ? -1 : decimalField(head.fields.value("Content-Length"));
    auto out = [&](const char *data, size_t size) {
        if (size == 0)
            return true;
        if (!chunkedOut)
            return sendAll(ex.pageFd, data, size, m_ioTimeoutMs);
        std::string chunk = hex(size) + "\r\n";
        chunk.append(data, size);
        chunk += "\r\n";
        return sendAll(ex.pageFd, chunk, m_ioTimeoutMs);
    };
    // The end of a whole body, where the page's framing has one.
    auto finish = [&] { return !chunkedOut || sendAll(ex.pageFd, std::string("0\r\n\r\n"), m_ioTimeoutMs); };
    // Passes on the host's next n bytes; false when it broke off short of
    // them or the page failed.
    auto pass = [&](qint64 n) {
        while (n > 0) {
            if (ex.buffer.empty() && !ex.receive(m_stallMs))
                return false;
            const size_t take = size_t(std::min<qint64>(n, qint64(ex.buffer.size())));
            if (!out(ex.buffer.data(), take))
                return false;
            ex.buffer.erase(0, take);
            n -= qint64(take);
        }
        return true;
    };
    if (left >= 0)
        return pass(left);
    if (!chunkedIn) {
        // The answer ends when the host closes.
        for (;;) {
            if (!out(ex.buffer.data(), ex.buffer.size()))
                return false;
            ex.buffer.clear();
            if (!ex.receive(m_stallMs))
                break;
        }
        // A reset or a stall cuts the body short: the page must not see an end.
        return ex.hostClosed && finish();
    }
    // Chunks: a size line, its bytes and CR LF, up to a last chunk of size 0
    // and the trailer's lines, which stay behind.
    auto line = [&](std::string &text) {
        size_t end;
        while ((end = ex.buffer.find('\n')) == std::string::npos) {
            if (ex.buffer.size() > kMaxChunkLine || !ex.receive(m_stallMs))
                return false;
        }
        if (end > kMaxChunkLine)
            return false;
        text = ex.buffer.substr(0, end);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        ex.buffer.erase(0, end + 1);
        return true;
    };
    for (;;) {
        std::string size;
        if (!line(size))
            return false;
        size = trimmedField(size.substr(0, size.find(';')));
        if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        const qint64 n = qint64(std::stoll(size, nullptr, 16));
        if (n == 0)
            break;
        if (!pass(n))
            return false;
        std::string end;
        if (!line(end) || !end.empty())
            return false;
    }
    for (std::string trailer; line(trailer) && !trailer.empty();) {
    }
    return finish();
}

void LocalUpstream::closeHost(Exchange &ex)
{
    if (ex.hostFd < 0)
        return;
    leave(ex.hostFd);
    ::close(ex.hostFd);
    ex.hostFd = -1;
}

PageConnection LocalUpstream::forward(int pageFd, const RequestHead &request, const std::string &path,
                                     const std::string &body, bool keep)
{
    Exchange ex;
    ex.pageFd = pageFd;
    std::string out = request.method + ' ' + path + " HTTP/1.1\r\nHost: " + m_hostHeader + "\r\n";
    out += endToEndFields(request.fields);
    if (!body.empty() || request.fields.has("Content-Length"))
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;

    ResponseHead head;
    bool ok = connectToHost(ex) >= 0 && sendAll(ex.hostFd, out, m_ioTimeoutMs) && readHead(ex, head)
        && transferCoding(head.fields) != Coding::Other;
    if (!ok) {
        closeHost(ex);
        if (peerGone(pageFd))
            return PageConnection::Closed;
        std::string answer = statusLine(502) + "Content-Length: 0\r\n";
        if (!keep)
            answer += "Connection: close\r\n";
        return sendAll(pageFd, answer + "\r\n", m_ioTimeoutMs) && keep ? PageConnection::Kept
                                                                       : PageConnection::Closed;
    }

    const bool noBody = request.method == "HEAD" || head.status == 204 || head.status == 304;
    std::string answer = statusLine(head.status, head.reason);
    answer += endToEndFields(head.fields);
    const bool chunkedIn = transferCoding(head.fields) == Coding::Chunked;
    const std::string length = head.fields.value("Content-Length");
    // Where the body ends for the page: at the host's length, at the last
    // chunk, whatever the connection does afterwards, or, for an HTTP/1.0
    // page, which reads no chunks, at the close.
    bool chunkedOut = false;
    bool closeDelimited = false;
    if (noBody) {
        if (!length.empty() && head.status != 204)
            answer += "Content-Length: " + length + "\r\n";
    } else if (!chunkedIn && !length.empty()) {
        answer += "Content-Length: " + length + "\r\n";
    } else if (request.minorVersion >= 1) {
        answer += "Transfer-Encoding: chunked\r\n";
        chunkedOut = true;
    } else {
        closeDelimited = true;
        keep = false;
    }
    if (!keep)
        answer += "Connection: close\r\n";
    answer += "\r\n";
    ok = sendAll(pageFd, answer, m_ioTimeoutMs) && (noBody || relayBody(ex, head, chunkedOut));
    closeHost(ex);
    if (ok)
        return keep ? PageConnection::Kept : PageConnection::Closed;
    // The page's copy of a body cut short must not look whole: where only
    // the close would end it, a clean close would pass for its end.
    return closeDelimited ? PageConnection::Reset : PageConnection::Closed;
}

} // namespace engine
