#include "engine/localresponder.h"

#include "engine/byterange.h"
#include "engine/headreader.h"
#include "engine/localupstream.h"
#include "engine/replywriter.h"
#include "engine/socketio.h"

#include <QIODevice>
#include <QUrl>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes of a body sent with its head from the worker; the rest goes out as
// the page reads it.
constexpr qint64 kFirstWrite = 64 * 1024;
// Bodies this large are given back to the system once passed on.
constexpr size_t kLargeBody = 256 * 1024;

int msUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Worker threads made as requests need them, up to a limit; the rest of
// the requests wait their turn.
class WorkerPool
{
public:
    explicit WorkerPool(int maxThreads) : m_max(size_t(std::max(1, maxThreads))) {}

    // False once shut down: the job does not run.
    bool enqueue(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_down)
            return false;
        m_jobs.push_back(std::move(fn));
        // Idle threads woken for earlier jobs still count as idle: each
        // takes one job, and the jobs beyond them need threads of their own.
        if (m_jobs.size() > m_idle && m_threads.size() < m_max)
            m_threads.emplace_back([this] { work(); });
        else
            m_wake.notify_one();
        return true;
    }

    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_down = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                ++m_idle;
                m_wake.wait(lock, [this] { return m_down || !m_jobs.empty(); });
                --m_idle;
                // Jobs queued before shut-down still run: each ends its connection at once.
                if (m_jobs.empty())
                    return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            fn();
        }
    }

    const size_t m_max;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_down = false;
};

bool hasBody(const RequestHead &req)
{
    return req.fields.has("Transfer-Encoding") || decimalField(req.fields.value("Content-Length")) > 0;
}

// One request being served: its head, the bytes that came after it (its
// body, or the next request), and how the answer ends the exchange.
struct Exchange
{
    WaitingConnection connection;
    std::string rest;
    // The connection serves another request after this one.
    bool keep = true;
};

// An answer's head with the fields given, framed by its length.
std::string answerHead(int status, const std::vector<std::pair<std::string, std::string>> &fields, qint64 length,
                       bool keep)
{
    std::string head = statusLine(status);
    for (const auto &f : fields)
        head += f.first + ": " + f.second + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keep)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

} // namespace

class LocalResponder::Server
{
    enum class Stage { Waiting, Serving, Writing };
    struct Held
    {
        Stage stage;
        uint64_t since;
        bool cut;
    };

public:
    Server(const QString &prefix, LocalSource source, const ResponderLimits &limits)
        : m_host(QUrl(prefix).host().toStdString()), m_port(QUrl(prefix).port(80)),
          m_authority(m_port == 80 ? m_host : m_host + ':' + std::to_string(m_port)), m_origin("http://" + m_authority),
          m_path(QUrl(prefix).path().toStdString()), m_source(std::move(source)), m_limits(limits),
          m_upstream(limits.upstreamHost.isEmpty() ? m_host : limits.upstreamHost.toStdString(),
                     limits.upstreamPort > 0 ? limits.upstreamPort : m_port, m_authority, limits.upstreamStallMs,
                     limits.ioTimeoutMs),
          m_pool(limits.maxThreads),
          m_heads(
              limits, [this](WaitingConnection &&c) { dispatch(std::move(c)); },
              [this](int fd) { closeConnection(fd); }),
          m_writer(limits.ioTimeoutMs, [this](WaitingConnection &&c, bool keep) { written(std::move(c), keep); })
    {
    }

    ~Server() { shutDown(); }

    // Listens on 127.0.0.1 at a free port: the port, or 0.
    int listen()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_listen < 0 || m_wake < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listen, SOMAXCONN) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &length) != 0 || !m_heads.start()
            || !m_writer.start())
            return 0;
        m_accepting = std::thread([this] { accept(); });
        return ntohs(a.sin_port);
    }

    // Stops taking connections and cuts the open ones; every thread of the
    // responder ends before this returns.
    void shutDown()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping)
                return;
            m_stopping = true;
            for (const auto &open : m_open)
                ::shutdown(open.first, SHUT_RDWR);
        }
        m_room.notify_all();
        if (m_wake >= 0) {
            const uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);
        }
        if (m_accepting.joinable())
            m_accepting.join();
        m_upstream.stop();
        m_heads.stop();
        m_pool.shutdown();
        m_writer.stop();
        for (int fd : {m_listen, m_wake})
            if (fd >= 0)
                ::close(fd);
        m_listen = m_wake = -1;
    }

private:
    void accept()
    {
        for (;;) {
            pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            if (!p[0].revents)
                continue;
            if (!makeRoom())
                return;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: let the others close before trying again.
                if (errno == EMFILE || errno == ENFILE)
                    ::poll(nullptr, 0, 50);
                continue;
            }
            sendAtOnce(fd);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stopping) {
                    ::close(fd);
                    return;
                }
                m_open[fd] = Held{Stage::Waiting, ++m_tick, false};
            }
            WaitingConnection c;
            c.fd = fd;
            m_heads.add(std::move(c));
        }
    }

    // Until there is room for one more connection, cuts those that have
    // waited longest for their clients, idle ones first; false once
    // stopping. Some are cut at once, so that a flood of new connections
    // does not wait for each cut one to be closed in turn.
    bool makeRoom()
    {
        const size_t most = size_t(std::max(1, m_limits.maxConnections));
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stopping && m_open.size() >= most) {
            if (m_cuts == 0) {
                // Those being served end on their own.
                std::vector<std::pair<std::pair<bool, uint64_t>, int>> candidates;
                for (const auto &open : m_open)
                    if (open.second.stage != Stage::Serving)
                        candidates.push_back({{open.second.stage != Stage::Waiting, open.second.since}, open.first});
                const size_t batch = std::min(candidates.size(), std::max<size_t>(1, most / 8));
                std::partial_sort(candidates.begin(), candidates.begin() + long(batch), candidates.end());
                // The threads that hold them see them end and close them.
                for (size_t i = 0; i < batch; ++i) {
                    m_open[candidates[i].second].cut = true;
                    ++m_cuts;
                    ::shutdown(candidates[i].second, SHUT_RDWR);
                }
            }
            m_room.wait(lock);
        }
        return !m_stopping;
    }

    // Where a connection is: waiting for its client's request, being
    // served, or waiting for its client to take its answer; since when, in
    // ticks of the responder.
    void moveTo(int fd, Stage stage)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_open.find(fd);
        if (it != m_open.end()) {
            it->second.stage = stage;
            it->second.since = ++m_tick;
        }
    }

    // reset: the peer learns that what it got is not all (a close without
    // one would tell it the opposite).
    void closeConnection(int fd, bool reset = false)
    {
        bool burstOver = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto it = m_open.find(fd);
            if (it != m_open.end()) {
                // A connection cut to make room goes at once, with whatever
                // its client left unread.
                reset = reset || it->second.cut;
                m_cuts -= it->second.cut ? 1 : 0;
                m_open.erase(it);
            }
            if (reset) {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            } else {
                ::shutdown(fd, SHUT_RDWR);
            }
            ::close(fd);
            // What many connections held goes back to the system, which the
            // allocator would keep for good, once few are left: giving it
            // back stalls the allocator, so not while many come and go.
            const size_t few = size_t(std::max(1, m_limits.maxConnections / 8));
            burstOver = ++m_closedSinceTrim >= few && m_open.size() <= few;
            m_closedSinceTrim = burstOver ? 0 : m_closedSinceTrim;
        }
        m_room.notify_one();
        if (burstOver)
            m_heads.trimSoon();
    }

    void dispatch(WaitingConnection &&c)
    {
        moveTo(c.fd, Stage::Serving);
        auto job = std::make_shared<WaitingConnection>(std::move(c));
        if (!m_pool.enqueue([this, job] { serve(std::move(*job)); }))
            closeConnection(job->fd);
    }

    // An answer has gone out: a connection kept alive waits for its next
    // request.
    void written(WaitingConnection &&c, bool keep)
    {
        m_heads.release(c);
        if (!keep) {
            closeConnection(c.fd);
            return;
        }
        ++c.served;
        moveTo(c.fd, Stage::Waiting);
        m_heads.add(std::move(c));
    }

    // One request whose head has come, on a worker.
    void serve(WaitingConnection &&c)
    {
        Exchange ex;
        ex.rest = c.data.substr(c.headLength);
        std::string().swap(c.data);
        ex.connection = std::move(c);
        const RequestHead &req = ex.connection.head;
        // HTTP/1.0 clients get one answer per connection.
        ex.keep = req.minorVersion >= 1 && !req.fields.lists("Connection", "close")
            && ex.connection.served + 1 < m_limits.maxRequestsPerConnection;
        answer(ex);
    }

    void answer(Exchange &ex)
    {
        const RequestHead &req = ex.connection.head;
        // Requests for the prefix's own host only: the responder is no proxy.
        std::string path;
        const int status = targetPath(req, path);
        if (status != 200) {
            refuse(ex, status);
            return;
        }
        Request request;
        request.url = QString::fromStdString(m_origin + path);
        request.method = QString::fromStdString(req.method);
        ResourceHandlerRef handler;
        if (path.compare(0, m_path.size(), m_path) == 0 && m_source)
            handler = m_source(request);
        if (!handler) {
            passOn(ex, path);
            return;
        }
        // The body is not read: the connection cannot go on after it.
        if (hasBody(req))
            ex.keep = false;
        serveLocal(ex, handler, request);
    }

    // An answer without a body; one that leaves a body unread ends the
    // connection.
    void refuse(Exchange &ex, int status, std::vector<std::pair<std::string, std::string>> fields = {})
    {
        if (hasBody(ex.connection.head))
            ex.keep = false;
        send(ex, answerHead(status, fields, 0, ex.keep));
    }

    void send(Exchange &ex, std::string bytes, std::shared_ptr<QIODevice> device = nullptr, qint64 deviceLeft = 0)
    {
        PendingAnswer answer;
        answer.bytes = std::move(bytes);
        // Small bodies leave with their head, in one write.
        if (device && deviceLeft > 0) {
            const qint64 first = std::min(deviceLeft, kFirstWrite);
            const size_t at = answer.bytes.size();
            answer.bytes.resize(at + size_t(first));
            const qint64 n = device->read(&answer.bytes[at], first);
            if (n < first) {
                // A file that shrank under us ends the connection.
                answer.bytes.resize(at + size_t(std::max<qint64>(0, n)));
                ex.keep = false;
                deviceLeft = 0;
            } else {
                deviceLeft -= n;
            }
        }
        answer.device = std::move(device);
        answer.deviceLeft = deviceLeft;
        ex.connection.data = std::move(ex.rest);
        // The answer may wait long for a client that does not read: the
        // head, no longer needed, must not wait with it.
        m_heads.release(ex.connection);
        moveTo(ex.connection.fd, Stage::Writing);
        m_writer.write(std::move(ex.connection), std::move(answer), ex.keep);
    }

    void passOn(Exchange &ex, const std::string &path)
    {
        const RequestHead &req = ex.connection.head;
        // Counted until the exchange ends, whatever it waits for.
        struct Held
        {
            std::atomic<int> &count;
            ~Held() { --count; }
        } held{m_passedOn};
        if (m_passedOn.fetch_add(1) >= m_limits.maxPassedOn) {
            refuse(ex, 503, {{"Retry-After", "1"}});
            return;
        }
        std::string body;
        if (!readBody(ex, body))
            return;
        const PageConnection after = m_upstream.forward(ex.connection.fd, req, path, body, ex.keep);
        if (body.size() >= kLargeBody) {
            std::string().swap(body);
            m_heads.trimSoon();
        }
        if (after == PageConnection::Reset) {
            m_heads.release(ex.connection);
            closeConnection(ex.connection.fd, true);
            return;
        }
        ex.connection.data = std::move(ex.rest);
        written(std::move(ex.connection), after == PageConnection::Kept);
    }

    // The request's path (in origin form, with its query), when the request
    // is for the prefix's host: 200, or the status that refuses it.
    int targetPath(const RequestHead &req, std::string &path) const
    {
        const std::string &target = req.target;
        static const char scheme[] = "http://";
        const size_t schemeLength = sizeof scheme - 1;
        if (!req.fields.has("Host"))
            return 400;
        if (!isOwnAuthority(req.fields.value("Host")))
            return 421;
        if (!target.empty() && target[0] == '/') {
            path = target;
            return 200;
        }
        // The absolute form names the host once more.
        if (target.size() < schemeLength || strncasecmp(target.c_str(), scheme, schemeLength) != 0)
            return 400;
        const size_t end = target.find_first_of("/?", schemeLength);
        if (!isOwnAuthority(target.substr(schemeLength, end == std::string::npos ? std::string::npos : end - schemeLength)))
            return 421;
        path = end == std::string::npos ? "/" : target.substr(end);
        if (path[0] == '?')
            path.insert(0, "/");
        return 200;
    }

    // "host" or "host:port" naming the prefix's host and port.
    bool isOwnAuthority(const std::string &authority) const
    {
        const size_t colon = authority.find(':');
        const std::string host = authority.substr(0, colon);
        if (host.size() != m_host.size() || strncasecmp(host.c_str(), m_host.c_str(), host.size()) != 0)
            return false;
        if (colon == std::string::npos)
            return m_port == 80;
        const std::string port = authority.substr(colon + 1);
        return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos
            && std::atoi(port.c_str()) == m_port;
    }

    // A passed-on request's body, from what came with its head and then the
    // socket, within the request's time; false when it has been answered.
    bool readBody(Exchange &ex, std::string &body)
    {
        const RequestHead &req = ex.connection.head;
        if (req.fields.has("Transfer-Encoding")) {
            ex.keep = false;
            refuse(ex, 411);
            return false;
        }
        const qint64 length = std::max<qint64>(0, decimalField(req.fields.value("Content-Length")));
        if (length > m_limits.maxBodyBytes) {
            ex.keep = false;
            refuse(ex, 413);
            return false;
        }
        const int fd = ex.connection.fd;
        if (qint64(ex.rest.size()) < length && req.fields.lists("Expect", "100-continue")
            && !sendAll(fd, std::string("HTTP/1.1 100 Continue\r\n\r\n"), m_limits.ioTimeoutMs)) {
            written(std::move(ex.connection), false);
            return false;
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestTimeoutMs);
        char block[16384];
        while (qint64(ex.rest.size()) < length) {
            const int wait = std::min(m_limits.ioTimeoutMs, msUntil(deadline));
            ssize_t n = -1;
            if (wait > 0 && waitFor(fd, POLLIN, wait)) {
                do
                    n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
                while (n < 0 && errno == EINTR);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
            }
            if (n <= 0) {
                ex.keep = false;
                refuse(ex, 400);
                return false;
            }
            ex.rest.append(block, size_t(n));
        }
        body = ex.rest.substr(0, size_t(length));
        ex.rest.erase(0, size_t(length));
        return true;
    }

    void serveLocal(Exchange &ex, const ResourceHandlerRef &handler, Request &request)
    {
        const RequestHead &req = ex.connection.head;
        StartedResponse started;
        if (!startResourceHandler(handler, request, started)) {
            refuse(ex, 500);
            return;
        }
        const Response &response = started.response;
        if (!started.redirect.isEmpty()) {
            refuse(ex, 302, {{"Location", started.redirect.toStdString()}});
            return;
        }
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto &h : response.headers)
            if (!isHopHeader(h.first.toStdString()))
                fields.emplace_back(h.first.toStdString(), h.second.toStdString());
        if (response.status >= 400) {
            refuse(ex, response.status, fields);
            return;
        }
        // A local file is there to be read, and nothing else.
        if (req.method != "GET" && req.method != "HEAD") {
            refuse(ex, 405, {{"Allow", "GET, HEAD"}});
            return;
        }
        fields.emplace_back("Content-Type", response.mimeType.isEmpty() ? std::string("application/octet-stream")
                                                                       : response.mimeType.toStdString());
        fields.emplace_back("Accept-Ranges", "bytes");
        const bool head = req.method == "HEAD";
        std::shared_ptr<QIODevice> device(handler->takeBodyDevice());
        QByteArray bytes;
        qint64 begin = 0;
        qint64 size = 0;
        if (device) {
            begin = device->pos();
            size = std::max<qint64>(0, device->size() - begin);
        } else {
            bytes = readResourceBody(handler, started.callback);
            size = bytes.size();
        }
        qint64 first = 0;
        qint64 length = size;
        const int status = rangeOf(req, size, first, length, fields, response.status);
        if (status == 416) {
            refuse(ex, 416, fields);
            return;
        }
        std::string out = answerHead(status, fields, length, ex.keep);
        if (head || length == 0) {
            send(ex, std::move(out));
            return;
        }
        if (!device) {
            out.append(bytes.constData() + first, size_t(length));
            send(ex, std::move(out));
            return;
        }
        if (!device->seek(begin + first)) {
            ex.keep = false;
            refuse(ex, 500);
            return;
        }
        send(ex, std::move(out), std::move(device), length);
    }

    // The status for the part of a body of size bytes that the request's
    // Range asks for, in first and length (the whole body unless a range
    // applies), with the fields that describe it.
    static int rangeOf(const RequestHead &req, qint64 size, qint64 &first, qint64 &length,
                       std::vector<std::pair<std::string, std::string>> &fields, int status)
    {
        first = 0;
        length = size;
        // Only GET has ranges; an If-Range cannot match, as no validator is
        // given; a Range sent twice cannot be told apart.
        if (req.method != "GET" || req.fields.count("Range") != 1 || req.fields.has("If-Range"))
            return status;
        switch (byteRange(req.fields.value("Range"), size, first, length)) {
        case RangeAnswer::Whole:
            first = 0;
            length = size;
            return status;
        case RangeAnswer::Part:
            fields.emplace_back("Content-Range", "bytes " + std::to_string(first) + '-'
                                    + std::to_string(first + length - 1) + '/' + std::to_string(size));
            return 206;
        case RangeAnswer::Unsatisfiable:
            fields.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return 416;
        }
        return status;
    }

    // The prefix's host and port, "host[:port]" as a Host header names them,
    // "http://host[:port]", and the path below which the source serves.
    const std::string m_host;
    const int m_port;
    const std::string m_authority;
    const std::string m_origin;
    const std::string m_path;
    const LocalSource m_source;
    const ResponderLimits m_limits;
    LocalUpstream m_upstream;
    std::atomic<int> m_passedOn{0};
    WorkerPool m_pool;
    HeadReader m_heads;
    ReplyWriter m_writer;
    int m_listen = -1;
    int m_wake = -1;
    std::thread m_accepting;
    std::mutex m_lock;
    // Every connection open, by its descriptor.
    std::map<int, Held> m_open;
    uint64_t m_tick = 0;
    // Connections cut to make room and not yet closed.
    int m_cuts = 0;
    // Connections closed since memory was last given back.
    size_t m_closedSinceTrim = 0;
    std::condition_variable m_room;
    bool m_stopping = false;
};

LocalResponder::LocalResponder(const QString &prefix, LocalSource source, const ResponderLimits &limits)
    : m_prefix(prefix), m_source(std::move(source)), m_limits(limits)
{
}

LocalResponder::~LocalResponder()
{
    stop();
}

bool LocalResponder::start()
{
    if (m_server)
        return true;
    // Once a large block has been freed, the allocator raises for good the
    // sizes below which it keeps what is freed: what the next burst of
    // connections held would then stay with the process. It keeps its
    // first sizes instead.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    auto server = std::make_unique<Server>(m_prefix, m_source, m_limits);
    m_port = server->listen();
    if (m_port <= 0) {
        m_port = 0;
        return false;
    }
    m_server = std::move(server);
    return true;
}

void LocalResponder::stop()
{
    if (m_server)
        m_server->shutDown();
    m_server.reset();
}

} // namespace engine
