#pragma once
// Passes a local-prefix request that the local source does not serve on to
// the prefix's own host, as the engine would have loaded it, and streams the
// host's answer back as it arrives. Internal to the engine layer (the
// responder's threads use it).
#include <httplib.h>

#include <mutex>
#include <set>
#include <string>

namespace engine {

class LocalUpstream
{
public:
    // stallMs: how long the host may send nothing while it answers.
    LocalUpstream(std::string host, int port, std::string hostHeader, int stallMs, int ioTimeoutMs);

    // path: the request's target in origin form. Sets the host's status and
    // headers on response and a provider that streams its body; 502 when the
    // host cannot be reached or sends no answer. A host that stops midway
    // cuts the page's connection, as the host's own would have been.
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
    const int m_stallMs;
    const int m_ioTimeoutMs;
    std::mutex m_lock;
    std::set<httplib::Client *> m_inFlight;
    bool m_stopped = false;
};

// Headers that belong to one connection (or that the HTTP library adds for
// its own use) and never pass from one connection to the next.
bool isHopHeader(const std::string &name);

} // namespace engine
