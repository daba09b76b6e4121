#pragma once
// Waiting on and writing to the responder's sockets with a time bound.
// Internal to the engine layer.
#include <string>

namespace engine {

// Waits for the socket; true when it is ready (or closed or failed, which
// the next read or write reports).
bool waitFor(int fd, short events, int ms);

// Sends all of data, waiting at most ms for each step of progress; false
// when the socket failed or stayed full that long.
bool sendAll(int fd, const char *data, size_t size, int ms);
inline bool sendAll(int fd, const std::string &data, int ms) { return sendAll(fd, data.data(), data.size(), ms); }

// Sends what the socket takes now; bytes sent, or -1 when it failed.
long sendNow(int fd, const char *data, size_t size);

// True once the peer has closed or reset the connection.
bool peerGone(int fd);

// Answers leave as soon as they are written: no waiting for an ACK of the
// part before.
void sendAtOnce(int fd);

} // namespace engine
