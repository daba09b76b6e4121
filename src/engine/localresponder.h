#pragma once
// The loopback HTTP responder behind the engine's proxy configuration: the
// engine sends it the requests for addresses under the local prefix (in
// absolute form, as to any HTTP proxy) and it answers them from the local
// source; what the source does not serve goes on to the prefix's own host.
#include "engine/resourcehandler.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace engine {

// Answers one local address; null passes the request on to the network.
// Called on the responder's threads, several at once.
using LocalSource = std::function<ResourceHandlerRef(const Request &)>;

struct ResponderLimits
{
    // A request (line, headers and body) must have arrived within this time.
    int requestTimeoutMs = 20000;
    // Each read or write waits at most this long for the socket.
    int ioTimeoutMs = 10000;
    // A kept-alive connection waits this long for its next request.
    int idleTimeoutMs = 5000;
    int maxRequestsPerConnection = 100;
    // Bytes a request line and headers may take together.
    qint64 maxHeadBytes = 2 * 1024 * 1024;
    // Bytes of a request body (passed on to the network only).
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // Bytes of an answer from the network.
    qint64 maxUpstreamBytes = 64 * 1024 * 1024;
    int maxThreads = 32;
    // Where requests that the source does not serve go; the prefix's host
    // and port unless set.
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
    std::unique_ptr<Server> m_server;
    std::thread m_listener;
    std::atomic<bool> m_listening{false};
    int m_port = 0;
};

} // namespace engine
