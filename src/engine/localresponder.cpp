#include "engine/localresponder.h"

#include "engine/byterange.h"
#include "engine/headreader.h"
#include "engine/localupstream.h"

#include <QIODevice>
#include <QUrl>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for the socket; true when it is ready (or closed, which the next
// read or write reports).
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

// One connection as the HTTP library reads and writes it: first the bytes
// that came with the request's head, then the socket, with a time and byte
// budget for the body, so that a slow or endless body cannot hold a thread
// for good.
class SocketStream : public httplib::Stream
{
public:
    SocketStream(int fd, const ResponderLimits &limits, std::string received)
        : m_fd(fd), m_limits(limits), m_buffer(std::move(received))
    {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestTimeoutMs);
        m_budget = m_limits.maxBodyBytes;
    }

    // What was received and not read: the start of a next request.
    std::string unread() { return m_buffer.substr(m_pos); }

    bool is_readable() const override
    {
        return m_pos < m_buffer.size()
            || waitFor(m_fd, POLLIN, std::min(m_limits.ioTimeoutMs, msUntil(m_deadline)));
    }

    bool is_writable() const override { return waitFor(m_fd, POLLOUT, m_limits.ioTimeoutMs); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_pos == m_buffer.size()) {
            const int wait = std::min(m_limits.ioTimeoutMs, msUntil(m_deadline));
            if (m_budget <= 0 || wait == 0 || !waitFor(m_fd, POLLIN, wait))
                return -1;
            char block[16384];
            const size_t want = size_t(std::min<qint64>(qint64(sizeof block), m_budget));
            ssize_t n;
            do
                n = ::recv(m_fd, block, want, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            m_budget -= n;
            m_buffer.assign(block, size_t(n));
            m_pos = 0;
        }
        const size_t n = std::min(size, m_buffer.size() - m_pos);
        std::memcpy(ptr, m_buffer.data() + m_pos, n);
        m_pos += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!waitFor(m_fd, POLLOUT, m_limits.ioTimeoutMs))
            return -1;
        ssize_t n;
        do
            n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    socket_t socket() const override { return m_fd; }

private:
    void address(bool remote, std::string &ip, int &port) const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const int r = remote ? ::getpeername(m_fd, reinterpret_cast<sockaddr *>(&a), &len)
                             : ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        char text[INET_ADDRSTRLEN] = {};
        if (r == 0 && a.sin_family == AF_INET && ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) {
            ip = text;
            port = ntohs(a.sin_port);
        }
    }

    const int m_fd;
    const ResponderLimits &m_limits;
    Clock::time_point m_deadline;
    qint64 m_budget = 0;
    std::string m_buffer;
    size_t m_pos = 0;
};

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
        if (m_idle == 0 && m_threads.size() < m_max)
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

// The HTTP library's listening loop hands each accepted connection over at
// once: the head reader takes it from there.
class AtOnce : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// The connection a worker thread is serving (the pre-routing handler reads a
// request body from it).
thread_local SocketStream *t_stream = nullptr;

bool hasBody(const httplib::Request &req)
{
    return req.has_header("Transfer-Encoding") || req.get_header_value<uint64_t>("Content-Length") > 0;
}

} // namespace

class LocalResponder::Server : public httplib::Server
{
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
              [this](int fd) { closeConnection(fd); })
    {
        new_task_queue = [] { return new AtOnce; };
        set_payload_max_length(size_t(m_limits.maxBodyBytes));
        // After a request the library could not read, the rest of the
        // connection cannot be trusted to start a new one.
        set_logger([](const httplib::Request &, const httplib::Response &res) {
            if (res.status == 400 || res.status == 411 || res.status == 413 || res.status == 414)
                m_closeAfter = true;
        });
        set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            answer(req, res);
            return HandlerResponse::Handled;
        });
    }

    bool startReading() { return m_heads.start(); }

    // Stops taking connections and cuts the open ones; the threads of the
    // head reader and the workers end before this returns, the listening
    // thread soon after.
    void shutDown()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_upstream.stop();
        stop();
        m_heads.stop();
        m_pool.shutdown();
    }

private:
    // On the listening thread.
    bool process_and_close_socket(socket_t sock) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping) {
                ::close(sock);
                return false;
            }
            m_open.insert(sock);
        }
        WaitingConnection c;
        c.fd = sock;
        m_heads.add(std::move(c));
        return true;
    }

    void closeConnection(int fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open.erase(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void dispatch(WaitingConnection &&c)
    {
        auto job = std::make_shared<WaitingConnection>(std::move(c));
        if (!m_pool.enqueue([this, job] { serve(std::move(*job)); }))
            closeConnection(job->fd);
    }

    // One request whose head has come, on a worker; a connection kept alive
    // goes back to wait for its next request.
    void serve(WaitingConnection &&c)
    {
        bool keep = false;
        std::string unread;
        {
            SocketStream stream(c.fd, m_limits, std::move(c.data));
            t_stream = &stream;
            m_closeAfter = false;
            const bool last = c.served + 1 >= m_limits.maxRequestsPerConnection;
            bool closed = false;
            keep = process_request(stream, last, closed, nullptr) && !closed && !last && !m_closeAfter;
            t_stream = nullptr;
            if (keep)
                unread = stream.unread();
        }
        if (!keep) {
            closeConnection(c.fd);
            return;
        }
        c.data = std::move(unread);
        ++c.served;
        m_heads.add(std::move(c));
    }

    void answer(const httplib::Request &req, httplib::Response &res)
    {
        // The library's own handling of ranges and encodings would be laid
        // over what is answered here: the request is shown to it without them
        // (the library made it and keeps it mutable).
        auto &shown = const_cast<httplib::Request &>(req);
        shown.ranges.clear();
        serveRequest(req, res);
        shown.headers.erase("Accept-Encoding");
    }

    void serveRequest(const httplib::Request &req, httplib::Response &res)
    {
        // Requests for the prefix's own host only: the responder is no proxy.
        std::string path;
        res.status = targetPath(req, path);
        if (res.status != 200) {
            m_closeAfter = hasBody(req);
            return;
        }
        Request request;
        request.url = QString::fromStdString(m_origin + path);
        request.method = QString::fromStdString(req.method);
        ResourceHandlerRef handler;
        if (path.compare(0, m_path.size(), m_path) == 0 && m_source)
            handler = m_source(request);
        if (!handler) {
            passOn(req, path, res);
            return;
        }
        m_closeAfter = hasBody(req); // the body was not read
        serveLocal(handler, request, req, res);
    }

    void passOn(const httplib::Request &req, const std::string &path, httplib::Response &res)
    {
        struct Held
        {
            std::atomic<int> &count;
            ~Held() { --count; }
        } held{m_passedOn};
        if (m_passedOn.fetch_add(1) >= m_limits.maxPassedOn) {
            res.status = 503;
            res.set_header("Retry-After", "1");
            m_closeAfter = hasBody(req); // the body was not read
            return;
        }
        std::string body;
        if (readBody(req, res, body))
            m_upstream.forward(req, path, body, res);
    }

    // The request's path (in origin form, with its query), when the request
    // is for the prefix's host: 200, or the status that refuses it.
    int targetPath(const httplib::Request &req, std::string &path) const
    {
        const std::string &target = req.target;
        static const char scheme[] = "http://";
        const size_t schemeLength = sizeof scheme - 1;
        if (!req.has_header("Host"))
            return 400;
        if (!isOwnAuthority(req.get_header_value("Host")))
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

    bool readBody(const httplib::Request &req, httplib::Response &res, std::string &body)
    {
        if (req.has_header("Transfer-Encoding")) {
            res.status = 411;
            m_closeAfter = true;
            return false;
        }
        const uint64_t length = req.get_header_value<uint64_t>("Content-Length");
        if (length > uint64_t(m_limits.maxBodyBytes)) {
            res.status = 413;
            m_closeAfter = true;
            return false;
        }
        body.resize(size_t(length));
        size_t got = 0;
        while (got < body.size()) {
            const ssize_t n = t_stream ? t_stream->read(&body[got], body.size() - got) : -1;
            if (n <= 0) {
                res.status = 400;
                m_closeAfter = true;
                return false;
            }
            got += size_t(n);
        }
        return true;
    }

    static void serveLocal(const ResourceHandlerRef &handler, Request &request, const httplib::Request &req,
                           httplib::Response &res)
    {
        StartedResponse started;
        if (!startResourceHandler(handler, request, started)) {
            res.status = 500;
            return;
        }
        const Response &response = started.response;
        if (!started.redirect.isEmpty()) {
            res.set_redirect(started.redirect.toStdString());
            return;
        }
        res.status = response.status;
        if (response.status >= 400)
            return;
        for (const auto &h : response.headers)
            if (!isHopHeader(h.first.toStdString()))
                res.set_header(h.first.toStdString(), h.second.toStdString());
        const std::string mime = response.mimeType.isEmpty() ? std::string("application/octet-stream")
                                                             : response.mimeType.toStdString();
        std::shared_ptr<QIODevice> device(handler->takeBodyDevice());
        if (!device) {
            const QByteArray body = readResourceBody(handler, started.callback);
            qint64 first = 0;
            qint64 length = body.size();
            if (answerRange(req, res, body.size(), first, length))
                res.set_content(std::string(body.constData() + first, size_t(length)), mime);
            return;
        }
        const qint64 begin = device->pos();
        qint64 first = 0;
        qint64 length = std::max<qint64>(0, device->size() - begin);
        if (!answerRange(req, res, length, first, length))
            return;
        res.set_content_provider(size_t(length), mime,
                                 [device, start = begin + first](size_t offset, size_t length, httplib::DataSink &sink) {
                                     char block[16384];
                                     if (!device->seek(start + qint64(offset)))
                                         return false;
                                     const qint64 n = device->read(block, qint64(std::min(length, sizeof block)));
                                     // A file that shrank under us ends the connection.
                                     return n > 0 && sink.write(block, size_t(n));
                                 });
    }

    // The part of a body of size bytes that the request's Range asks for, in
    // first and length (the whole body unless a range applies); false when
    // nothing of it is answered (416).
    static bool answerRange(const httplib::Request &req, httplib::Response &res, qint64 size, qint64 &first,
                            qint64 &length)
    {
        res.set_header("Accept-Ranges", "bytes");
        first = 0;
        length = size;
        // Only GET has ranges; an If-Range cannot match, as no validator is given.
        if (req.method != "GET" || !req.has_header("Range") || req.has_header("If-Range"))
            return true;
        switch (byteRange(req.get_header_value("Range"), size, first, length)) {
        case RangeAnswer::Whole:
            first = 0;
            length = size;
            return true;
        case RangeAnswer::Part:
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + '-' + std::to_string(first + length - 1)
                               + '/' + std::to_string(size));
            return true;
        case RangeAnswer::Unsatisfiable:
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return false;
        }
        return true;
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
    std::mutex m_lock;
    std::set<int> m_open;
    bool m_stopping = false;
    static thread_local bool m_closeAfter;
};

thread_local bool LocalResponder::Server::m_closeAfter = false;

LocalResponder::LocalResponder(const QString &prefix, LocalSource source, const ResponderLimits &limits)
    : m_server(std::make_unique<Server>(prefix, std::move(source), limits))
{
}

LocalResponder::~LocalResponder()
{
    stop();
}

bool LocalResponder::start()
{
    if (m_listener.joinable())
        return true;
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0 || !m_server->startReading()) {
        m_port = 0;
        return false;
    }
    m_listening = true;
    m_listener = std::thread([this] {
        m_server->listen_after_bind();
        m_listening = false;
    });
    // stop() only reaches a server that is running.
    while (m_listening && !m_server->is_running())
        std::this_thread::yield();
    return true;
}

void LocalResponder::stop()
{
    if (!m_listener.joinable())
        return;
    m_server->shutDown();
    m_listener.join();
}

} // namespace engine
