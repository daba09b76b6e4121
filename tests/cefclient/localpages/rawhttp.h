#pragma once
// A bare HTTP client over a loopback socket, for requests no browser would
// send: byte by byte, oversized, malformed.
#include <string>

namespace rawhttp {

struct Reply
{
    int status = 0; // 0: no status line came back
    std::string head;
    std::string body;
    bool closedByServer = false;
    // readFramed: the body came whole by its framing; the server reset the
    // connection.
    bool complete = false;
    bool reset = false;
    std::string header(const std::string &name) const;
};

// Connects to 127.0.0.1:port; -1 on failure.
int connectTo(int port);
bool sendAll(int fd, const std::string &bytes);
// Reads until the server closes the connection or timeoutMs pass without data.
Reply readReply(int fd, int timeoutMs);
// One answer framed by its Content-Length, leaving the connection open for
// the next; status 0 when none came whole within timeoutMs.
Reply readAnswer(int fd, int timeoutMs);
// One answer read as a browser reads it: by its length, its chunks (body
// decoded) or up to the close, with what the page can tell of its end.
// headOnly: the answer to a HEAD request.
Reply readFramed(int fd, int timeoutMs, bool headOnly = false);
// One request on a fresh connection, read to its end.
Reply exchange(int port, const std::string &request, int timeoutMs = 10000);
// "METHOD target HTTP/1.1" with Host and Connection: close.
std::string request(const std::string &method, const std::string &target, const std::string &extraHeaders = {});

} // namespace rawhttp
