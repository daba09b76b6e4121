#pragma once
// Passes a local-prefix request that the local source does not serve on to
// the prefix's own host, as the engine would have loaded it, and streams the
// host's answer back to the page as it arrives, on the thread serving the
// request. The exchange ends as soon as the page's connection does.
// Internal to the engine layer (the responder's threads use it).
#include "engine/requesthead.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace engine {

// What becomes of the page's connection after an answer passed on.
enum class PageConnection {
    Kept,   // it serves the page's next request
    Closed, // it ends
    Reset,  // it ends with a reset: the answer was cut where only the close would have ended it
};

class LocalUpstream
{
public:
    // stallMs: how long the host may send nothing while it answers.
    // ioTimeoutMs: how long a write to either side may wait.
    LocalUpstream(std::string host, int port, std::string hostHeader, int stallMs, int ioTimeoutMs);

    // Sends the request (path: its target in origin form) to the host and
    // its answer to the page's socket: the host's status and headers, and
    // the body framed for the page, chunked for any HTTP/1.1 page unless
    // the host gave its length. 502 when the host cannot be reached or
    // sends no sound answer, or one in a transfer coding other than
    // chunked. keep: whether the page's connection may serve another
    // request afterwards; a host that stops midway, or a page that leaves,
    // ends it.
    PageConnection forward(int pageFd, const RequestHead &request, const std::string &path, const std::string &body,
                           bool keep);

    // Cuts the connections of the requests in flight; later ones answer 502.
    void stop();

private:
    struct Exchange;
    int connectToHost(Exchange &ex);
    bool readHead(Exchange &ex, ResponseHead &head);
    bool relayBody(Exchange &ex, const ResponseHead &head, bool chunkedOut);
    void closeHost(Exchange &ex);
    bool enter(int fd);
    void leave(int fd);

    const std::string m_host;
    const int m_port;
    const std::string m_hostHeader;
    const int m_stallMs;
    const int m_ioTimeoutMs;
    std::mutex m_lock;
    std::set<int> m_inFlight;
    bool m_stopped = false;
};

// Headers that belong to one connection and never pass from one
// connection to the next.
bool isHopHeader(const std::string &name);

// "HTTP/1.1 <status> <reason>" and the fields, without the empty line.
std::string statusLine(int status, const std::string &reason = std::string());

} // namespace engine
