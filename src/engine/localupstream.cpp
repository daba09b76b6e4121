#include "engine/localupstream.h"

#include <strings.h>

#include <algorithm>

namespace engine {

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

LocalUpstream::LocalUpstream(std::string host, int port, std::string hostHeader, size_t maxBytes, int timeoutMs)
    : m_host(std::move(host)), m_port(port), m_hostHeader(std::move(hostHeader)), m_maxBytes(maxBytes),
      m_timeoutMs(timeoutMs)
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
    httplib::Client client(m_host, m_port);
    const time_t sec = m_timeoutMs / 1000;
    const time_t usec = (m_timeoutMs % 1000) * 1000;
    // A host that does not answer at all holds the thread (and a shut-down)
    // no longer than this.
    client.set_connection_timeout(std::min<time_t>(sec, 5), sec >= 5 ? 0 : usec);
    client.set_read_timeout(sec, usec);
    client.set_write_timeout(sec, usec);
    // The page gets the host's answer as it is: redirects, encodings and all.
    client.set_follow_location(false);
    client.set_decompress(false);
    client.set_keep_alive(false);

    httplib::Request up;
    up.method = request.method;
    up.path = path;
    for (const auto &h : request.headers)
        if (!isHopHeader(h.first))
            up.headers.emplace(h.first, h.second);
    up.headers.emplace("Host", m_hostHeader);
    up.body = body;
    if (!body.empty() && !up.has_header("Content-Type"))
        up.headers.emplace("Content-Type", "application/octet-stream");
    std::string received;
    bool tooLarge = false;
    up.content_receiver = [&](const char *data, size_t length, uint64_t, uint64_t) {
        if (received.size() + length > m_maxBytes) {
            tooLarge = true;
            return false;
        }
        received.append(data, length);
        return true;
    };

    if (!enter(&client))
        return;
    httplib::Response answer;
    httplib::Error error = httplib::Error::Success;
    const bool ok = client.send(up, answer, error);
    leave(&client);
    if (!ok || tooLarge)
        return;

    response.status = answer.status;
    for (const auto &h : answer.headers)
        if (!isHopHeader(h.first))
            response.headers.emplace(h.first, h.second);
    response.body = std::move(received);
}

} // namespace engine
