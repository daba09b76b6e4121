#pragma once
// Connections of the local responder while they wait for a request's head:
// one thread watches them all, so that slow or idle clients hold no worker,
// and hands on each connection whose head has come whole and sound.
// Internal to the engine layer.
#include "engine/localresponder.h"
#include "engine/requesthead.h"
#include "engine/watchloop.h"

#include <atomic>
#include <functional>
#include <string>

namespace engine {

struct WaitingConnection
{
    int fd = -1;
    // Bytes received and not yet served (a head may already be among them).
    std::string data;
    // Requests served on the connection before.
    int served = 0;
    // Once handed on: the head at the start of data, read into its parts,
    // and its length.
    RequestHead head;
    size_t headLength = 0;
};

class HeadReader
{
public:
    // ready: the connection's data starts with a complete, sound head, read
    // into its head; on
    // the reader's thread. close: ends a connection; on the reader's thread,
    // and in stop() and an add() after it.
    using Ready = std::function<void(WaitingConnection &&connection)>;
    using Close = std::function<void(int fd)>;

    HeadReader(const ResponderLimits &limits, Ready ready, Close close);
    ~HeadReader();
    HeadReader(const HeadReader &) = delete;
    HeadReader &operator=(const HeadReader &) = delete;

    bool start();
    // Ends the thread and every connection still waiting.
    void stop();
    // From any thread; after stop() the connection is closed at once.
    void add(WaitingConnection &&connection);
    // From any thread: a connection handed on is done with its request;
    // the memory of a large head goes back to the system soon.
    void release(WaitingConnection &connection);
    // From any thread: buffers were let go elsewhere; their memory goes
    // back to the system soon (at most twice a second).
    void trimSoon();

private:
    struct Waiting;
    void run();
    // False when the connection has left the reader (handed on or closed).
    bool examine(Waiting &w);
    void refuse(Waiting &w, const char *statusLine);
    void drop(Waiting &w);

    const ResponderLimits m_limits;
    const Ready m_ready;
    const Close m_close;
    WatchLoop<WaitingConnection> m_loop;
    // Large heads were let go since the memory was last given back.
    bool m_releasedLarge = false;
    std::atomic<bool> m_trimWanted{false};
};

} // namespace engine
