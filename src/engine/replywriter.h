#pragma once
// Answers of the local responder that a page does not read as fast as they
// are written: one thread writes them all as their sockets drain, so that a
// client that reads slowly or not at all holds no worker. Internal to the
// engine layer.
#include "engine/headreader.h"
#include "engine/watchloop.h"

#include <QIODevice>

#include <functional>
#include <memory>
#include <string>

namespace engine {

struct PendingAnswer
{
    // The head and what of the body is already in memory.
    std::string bytes;
    // Then this many bytes of the device, from its current position.
    std::shared_ptr<QIODevice> device;
    qint64 deviceLeft = 0;
};

class ReplyWriter
{
public:
    // done: the answer went out whole (keep: the connection serves its next
    // request) or the connection is to end; on the thread that finished it.
    using Done = std::function<void(WaitingConnection &&connection, bool keep)>;

    ReplyWriter(int ioTimeoutMs, Done done);
    ~ReplyWriter();
    ReplyWriter(const ReplyWriter &) = delete;
    ReplyWriter &operator=(const ReplyWriter &) = delete;

    bool start();
    // Ends the thread; the answers still being written end unfinished.
    void stop();
    // Writes what the socket takes now and leaves the rest to the thread.
    void write(WaitingConnection &&connection, PendingAnswer &&answer, bool keep);

private:
    struct Writing;
    void run();
    // False once the answer has left the writer (done or failed).
    bool advance(Writing &w);
    void finish(Writing &w, bool keep);

    const int m_ioTimeoutMs;
    const Done m_done;
    WatchLoop<Writing> m_loop;
};

} // namespace engine
