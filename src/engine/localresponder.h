#pragma once
// The loopback HTTP responder that the engine reaches for the local prefix's
// host: it answers addresses under the prefix from the local source, and
// passes whatever else of that host the source does not serve on to the host
// itself, streaming the answer. Requests for any other host are refused. It
// faces every local process: request heads are bounded in size and time,
// and they are read, like local answers written, off the worker threads, so
// that clients that send or read slowly hold none; framing that could be
// read two ways is refused, and ranges are answered byte-exact.
#include "engine/resourcehandler.h"

#include <QString>

#include <functional>
#include <memory>

namespace engine {

// Answers one local address; null passes the request on to the network.
// Called on the responder's threads, several at once.
using LocalSource = std::function<ResourceHandlerRef(const Request &)>;

struct ResponderLimits
{
    // A connection waits this long for the first byte of a request.
    int idleTimeoutMs = 5000;
    // From its first byte, a request line and headers must have arrived
    // within this time.
    int headTimeoutMs = 5000;
    // After its head, a request's body must have arrived within this time.
    int requestTimeoutMs = 20000;
    // Each read or write waits at most this long for the socket.
    int ioTimeoutMs = 10000;
    int maxRequestsPerConnection = 100;
    // Bytes a request line and headers may take together; more is refused
    // with 431.
    qint64 maxHeadBytes = 2 * 1024 * 1024;
    // Bytes that the heads still being read may hold together; past it the
    // largest of them is refused.
    qint64 maxHeadBytesInAll = 64 * 1024 * 1024;
    // Bytes of a request body (passed on to the network only).
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // An answer from the network may pause this long between two reads;
    // it may take as long as it likes in all.
    int upstreamStallMs = 300000;
    // Connections held at once. Past it the connection that has waited
    // longest for its client is cut to make room: an idle one first, then
    // one whose client does not read its answer; while every connection is
    // being served, a new one waits to be taken.
    int maxConnections = 256;
    // Threads serving requests whose head has arrived.
    int maxThreads = 32;
    // Of those, how many requests passed on to the network may hold at once
    // (a long poll holds one until it is answered or its client leaves);
    // more are answered 503, so that the rest always serve local files.
    int maxPassedOn = 16;
    // Where requests that the source does not serve go; the prefix's host
    // (looked up by the system, not the engine) and port unless set.
    QString upstreamHost;
    int upstreamPort = 0;
};

class LocalResponder
{
public:
    // prefix: an http address ending in "/", such as "http://host/local/".
    LocalResponder(const QString &prefix, LocalSource source, const ResponderLimits &limits = ResponderLimits());
    ~LocalResponder();
    LocalResponder(const LocalResponder &) = delete;
    LocalResponder &operator=(const LocalResponder &) = delete;

    // Listens on 127.0.0.1 at a free port; false when it cannot.
    bool start();
    int port() const { return m_port; }
    // Closes every connection and ends every thread of the responder; the
    // source is not called any more once this returns.
    void stop();

private:
    class Server;
    const QString m_prefix;
    const LocalSource m_source;
    const ResponderLimits m_limits;
    std::unique_ptr<Server> m_server;
    int m_port = 0;
};

} // namespace engine
