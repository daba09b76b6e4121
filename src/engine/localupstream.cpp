#include "engine/localupstream.h"

#include "engine/requesthead.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

namespace engine {

namespace {

// Bytes of an answer held between the host and the page: a page that reads
// slowly slows the host down instead.
constexpr size_t kMaxBuffered = 1024 * 1024;

void setTimeout(httplib::Client &client, void (httplib::Client::*set)(time_t, time_t), int ms)
{
    (client.*set)(ms / 1000, (ms % 1000) * 1000);
}

// One request to the host on a thread of its own, its answer's body handed
// over in pieces to whoever writes it to the page.
class Exchange
{
public:
    ~Exchange()
    {
        cancel();
        if (thread.joinable())
            thread.join();
    }

    void cancel()
    {
        std::lock_guard<std::mutex> lock(this->lock);
        cancelled = true;
        if (client)
            client->stop();
        changed.notify_all();
    }

    // Waits for the next piece; false once the answer has ended (ok tells
    // whether it ended as the host meant it to).
    bool next(std::string &piece, bool &ok)
    {
        std::unique_lock<std::mutex> lock(this->lock);
        changed.wait(lock, [this] { return !pieces.empty() || finished || cancelled; });
        if (pieces.empty()) {
            ok = finished && !failed && !cancelled;
            return false;
        }
        piece = std::move(pieces.front());
        pieces.pop_front();
        buffered -= piece.size();
        changed.notify_all();
        return true;
    }

    std::mutex lock;
    std::condition_variable changed;
    bool headed = false;
    bool finished = false;
    bool failed = false;
    bool cancelled = false;
    httplib::Response head; // status and headers
    std::deque<std::string> pieces;
    size_t buffered = 0;
    httplib::Client *client = nullptr;
    std::thread thread;
};

// The library names a type for every body; an answer that came without one
// leaves it to the engine to tell.
void typeAsGiven(httplib::Response &response, const std::string &type)
{
    if (type.empty())
        response.headers.erase("Content-Type");
}

bool hasBody(const std::string &method, int status)
{
    return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

} // namespace

bool isHopHeader(const std::string &name)
{
    static const char *const hop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                      "Proxy-Authenticate", "TE", "Trailer", "Transfer-Encoding", "Upgrade",
                                      "Host", "Content-Length", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                      "LOCAL_PORT"};
    for (const char *h : hop)
        if (strcasecmp(name.c_str(), h) == 0)
            return true;
    return false;
}

LocalUpstream::LocalUpstream(std::string host, int port, std::string hostHeader, int stallMs, int ioTimeoutMs)
    : m_host(std::move(host)), m_port(port), m_hostHeader(std::move(hostHeader)), m_stallMs(stallMs),
      m_ioTimeoutMs(ioTimeoutMs)
{
}

bool LocalUpstream::enter(httplib::Client *client)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped)
        return false;
    m_inFlight.insert(client);
    return true;
}

void LocalUpstream::leave(httplib::Client *client)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_inFlight.erase(client);
}

void LocalUpstream::stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    for (httplib::Client *c : m_inFlight)
        c->stop();
}

void LocalUpstream::forward(const httplib::Request &request, const std::string &path, const std::string &body,
                            httplib::Response &response)
{
    response.status = 502;
    auto up = std::make_shared<httplib::Request>();
    up->method = request.method;
    up->path = path;
    for (const auto &h : request.headers)
        if (!isHopHeader(h.first))
            up->headers.emplace(h.first, h.second);
    up->headers.emplace("Host", m_hostHeader);
    up->body = body;
    if (!body.empty() && !up->has_header("Content-Type"))
        up->headers.emplace("Content-Type", "application/octet-stream");

    auto exchange = std::make_shared<Exchange>();
    Exchange *ex = exchange.get();
    up->response_handler = [ex](const httplib::Response &r) {
        std::lock_guard<std::mutex> lock(ex->lock);
        ex->head.status = r.status;
        ex->head.headers = r.headers;
        ex->headed = true;
        ex->changed.notify_all();
        return !ex->cancelled;
    };
    up->content_receiver = [ex](const char *data, size_t length, uint64_t, uint64_t) {
        std::unique_lock<std::mutex> lock(ex->lock);
        ex->changed.wait(lock, [ex] { return ex->cancelled || ex->buffered < kMaxBuffered; });
        if (ex->cancelled)
            return false;
        ex->pieces.emplace_back(data, length);
        ex->buffered += length;
        ex->changed.notify_all();
        return true;
    };
    ex->thread = std::thread([this, ex, up] {
        httplib::Client client(m_host, m_port);
        // A host that does not answer at all holds the request no longer
        // than this; once it answers, only a stall ends it.
        setTimeout(client, &httplib::Client::set_connection_timeout, std::min(m_stallMs, 5000));
        setTimeout(client, &httplib::Client::set_read_timeout, m_stallMs);
        setTimeout(client, &httplib::Client::set_write_timeout, m_ioTimeoutMs);
        // The page gets the host's answer as it is: redirects, encodings and all.
        client.set_follow_location(false);
        client.set_decompress(false);
        client.set_keep_alive(false);
        bool ok = false;
        httplib::Response answer;
        {
            std::lock_guard<std::mutex> lock(ex->lock);
            ex->client = ex->cancelled ? nullptr : &client;
        }
        if (ex->client && enter(&client)) {
            httplib::Error error = httplib::Error::Success;
            ok = client.send(*up, answer, error);
            leave(&client);
        }
        std::lock_guard<std::mutex> lock(ex->lock);
        ex->client = nullptr;
        // Answers without a body come without the handler's call.
        if (ok && !ex->headed) {
            ex->head.status = answer.status;
            ex->head.headers = answer.headers;
            ex->headed = true;
        }
        ex->finished = true;
        ex->failed = !ok;
        ex->changed.notify_all();
    });

    {
        std::unique_lock<std::mutex> lock(ex->lock);
        ex->changed.wait(lock, [ex] { return ex->headed || ex->finished; });
        if (!ex->headed)
            return;
        response.status = ex->head.status;
        for (const auto &h : ex->head.headers)
            if (!isHopHeader(h.first) && strcasecmp(h.first.c_str(), "Content-Type") != 0)
                response.headers.emplace(h.first, h.second);
    }
    if (!hasBody(request.method, response.status))
        return;
    // The head is complete and no longer written.
    const std::string type = ex->head.get_header_value("Content-Type");
    const qint64 length = decimalField(ex->head.get_header_value("Content-Length"));
    if (length >= 0 && !ex->head.has_header("Transfer-Encoding")) {
        response.set_content_provider(size_t(length), type,
                                      [exchange](size_t, size_t, httplib::DataSink &sink) {
                                          std::string piece;
                                          bool ok = false;
                                          // Short of the length it gave: the host broke off.
                                          return exchange->next(piece, ok) && sink.write(piece.data(), piece.size());
                                      });
        typeAsGiven(response, type);
        return;
    }
    response.set_chunked_content_provider(type, [exchange](size_t, httplib::DataSink &sink) {
        std::string piece;
        bool ok = false;
        if (exchange->next(piece, ok))
            return sink.write(piece.data(), piece.size());
        if (ok)
            sink.done();
        return ok;
    });
    typeAsGiven(response, type);
}

} // namespace engine
