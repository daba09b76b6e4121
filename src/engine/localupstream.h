#pragma once
// Passes a local-prefix request that the local source does not serve on to
// the prefix's own host, as the engine would have loaded it. Internal to the
// engine layer (the responder's threads use it).
#include <httplib.h>

#include <mutex>
#include <set>
#include <string>

namespace engine {

class LocalUpstream
{
public:
    LocalUpstream(std::string host, int port, std::string hostHeader, size_t maxBytes, int timeoutMs);

    // path: the request's target in origin form. Any failure to reach the
    // host or to read its whole answer answers 502.
    void forward(const httplib::Request &request, const std::string &path, const std::string &body,
                 httplib::Response &response);

    // Cuts the connections of the requests in flight; later ones answer 502.
    void stop();

private:
    bool enter(httplib::Client *client);
    void leave(httplib::Client *client);

    const std::string m_host;
    const int m_port;
    const std::string m_hostHeader;
    const size_t m_maxBytes;
    const int m_timeoutMs;
    std::mutex m_lock;
    std::set<httplib::Client *> m_inFlight;
    bool m_stopped = false;
};

// Headers that belong to one connection (or that the HTTP library adds for
// its own use) and never pass from one connection to the next.
bool isHopHeader(const std::string &name);

} // namespace engine
