#include "engine/localresponder.h"

#include "engine/localupstream.h"

#include <QIODevice>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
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

// One connection as the HTTP library reads and writes it, with a time and
// byte budget per request, so that a slow or endless request cannot hold a
// thread for good.
class SocketStream : public httplib::Stream
{
public:
    SocketStream(int fd, const ResponderLimits &limits) : m_fd(fd), m_limits(limits) {}

    void beginRequest()
    {
        m_deadline = Clock::now() + std::chrono::milliseconds(m_limits.requestTimeoutMs);
        m_budget = m_limits.maxHeadBytes + m_limits.maxBodyBytes;
    }

    // Waits for the first byte of a next request; giveUp is asked now and
    // then whether the thread is wanted elsewhere.
    bool waitForRequest(int ms, const std::function<bool()> &giveUp)
    {
        if (m_pos < m_len)
            return true;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const int left = msUntil(end);
            if (left == 0)
                return false;
            if (waitFor(m_fd, POLLIN, std::min(left, 100)))
                return true;
            if (giveUp())
                return false;
        }
    }

    bool is_readable() const override
    {
        return m_pos < m_len || waitFor(m_fd, POLLIN, std::min(m_limits.ioTimeoutMs, msUntil(m_deadline)));
    }

    bool is_writable() const override { return waitFor(m_fd, POLLOUT, m_limits.ioTimeoutMs); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_pos == m_len) {
            const int wait = std::min(m_limits.ioTimeoutMs, msUntil(m_deadline));
            if (m_budget <= 0 || wait == 0 || !waitFor(m_fd, POLLIN, wait))
                return -1;
            const size_t want = size_t(std::min<qint64>(qint64(sizeof m_buffer), m_budget));
            ssize_t n;
            do
                n = ::recv(m_fd, m_buffer, want, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            m_budget -= n;
            m_pos = 0;
            m_len = size_t(n);
        }
        const size_t n = std::min(size, m_len - m_pos);
        std::memcpy(ptr, m_buffer + m_pos, n);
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
    Clock::time_point m_deadline = Clock::now();
    qint64 m_budget = 0;
    char m_buffer[16384];
    size_t m_pos = 0;
    size_t m_len = 0;
};

// Worker threads made as connections need them, up to a limit; the rest of
// the connections wait their turn.
class WorkerPool : public httplib::TaskQueue
{
public:
    explicit WorkerPool(int maxThreads) : m_max(size_t(std::max(1, maxThreads))) {}

    void enqueue(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back(std::move(fn));
        if (m_idle == 0 && m_threads.size() < m_max)
            m_threads.emplace_back([this] { work(); });
        else
            m_wake.notify_one();
    }

    void shutdown() override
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

    // Whether connections wait for a thread.
    bool backlog()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_jobs.empty();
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
                // Queued connections are still taken after shut-down: each is closed at once.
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
        : m_prefix(prefix.toStdString()), m_source(std::move(source)), m_limits(limits),
          m_upstream(upstreamHost(), upstreamPort(), hostHeader(), size_t(limits.maxUpstreamBytes), limits.ioTimeoutMs)
    {
        new_task_queue = [this] {
            m_pool = new WorkerPool(m_limits.maxThreads);
            return m_pool;
        };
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

    // Stops taking connections and cuts the open ones; their threads end on
    // their own (the listening thread joins them).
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
    }

private:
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
        {
            SocketStream stream(sock, m_limits);
            t_stream = &stream;
            bool closed = false;
            for (int n = 0; n < m_limits.maxRequestsPerConnection && !closed; ++n) {
                // An idle connection gives its thread up to waiting ones.
                if (!stream.waitForRequest(m_limits.idleTimeoutMs, [this] { return m_pool->backlog(); }))
                    break;
                stream.beginRequest();
                m_closeAfter = false;
                const bool last = n + 1 == m_limits.maxRequestsPerConnection;
                if (!process_request(stream, last, closed, nullptr) || m_closeAfter)
                    break;
            }
            t_stream = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_open.erase(sock);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    void answer(const httplib::Request &req, httplib::Response &res)
    {
        // Only addresses under the prefix, in the absolute form the engine's
        // proxy requests carry; the responder serves nothing else.
        if (req.target.compare(0, m_prefix.size(), m_prefix) != 0) {
            res.status = 404;
            m_closeAfter = hasBody(req);
            return;
        }
        Request request;
        request.url = QString::fromStdString(req.target);
        request.method = QString::fromStdString(req.method);
        ResourceHandlerRef handler = m_source ? m_source(request) : nullptr;
        if (!handler) {
            std::string body;
            if (!readBody(req, res, body))
                return;
            m_upstream.forward(req, req.target.substr(originLength()), body, res);
            return;
        }
        m_closeAfter = hasBody(req); // the body was not read
        serve(handler, request, res);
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

    static void serve(const ResourceHandlerRef &handler, Request &request, httplib::Response &res)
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
            res.set_content(readResourceBody(handler, started.callback).toStdString(), mime);
            return;
        }
        const qint64 size = device->size() - device->pos();
        res.set_content_provider(size_t(std::max<qint64>(0, size)), mime,
                                 [device](size_t, size_t length, httplib::DataSink &sink) {
                                     char block[16384];
                                     const qint64 n = device->read(block, qint64(std::min(length, sizeof block)));
                                     // A file that shrank under us ends the connection.
                                     return n > 0 && sink.write(block, size_t(n));
                                 });
    }

    // "http://host[:port]" of the prefix.
    size_t originLength() const
    {
        const size_t slash = m_prefix.find('/', 7);
        return slash == std::string::npos ? m_prefix.size() : slash;
    }
    std::string hostHeader() const { return m_prefix.substr(7, originLength() - 7); }
    std::string upstreamHost() const
    {
        if (!m_limits.upstreamHost.isEmpty())
            return m_limits.upstreamHost.toStdString();
        const std::string h = hostHeader();
        return h.substr(0, h.find(':'));
    }
    int upstreamPort() const
    {
        if (m_limits.upstreamPort > 0)
            return m_limits.upstreamPort;
        const std::string h = hostHeader();
        const size_t colon = h.find(':');
        return colon == std::string::npos ? 80 : std::atoi(h.c_str() + colon + 1);
    }

    const std::string m_prefix;
    const LocalSource m_source;
    const ResponderLimits m_limits;
    LocalUpstream m_upstream;
    WorkerPool *m_pool = nullptr; // owned by the listening thread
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
    if (m_port <= 0) {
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
