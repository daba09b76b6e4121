#pragma once
// The head of an HTTP/1.1 message (start line, header lines, empty line) as
// the responder receives it from a page or from the host: where it ends,
// whether its framing can be trusted, and its parts. Internal to the engine
// layer.
#include <QtGlobal>

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Header fields in the order they came, names as sent.
class HeaderFields
{
public:
    void add(std::string name, std::string value) { m_fields.emplace_back(std::move(name), std::move(value)); }
    // The first field of that name (any case), trimmed; empty when none.
    std::string value(const char *name) const;
    bool has(const char *name) const { return count(name) > 0; }
    int count(const char *name) const;
    // Whether a comma-separated field of that name lists the token (any case).
    bool lists(const char *name, const char *token) const { return tokens(name).count(lowered(token)) > 0; }
    // The tokens that comma-separated fields of that name list, in lower case.
    std::set<std::string> tokens(const char *name) const;
    static std::string lowered(std::string text);
    const std::vector<std::pair<std::string, std::string>> &all() const { return m_fields; }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

struct RequestHead
{
    std::string method;
    std::string target;
    int minorVersion = 1; // HTTP/1.x
    HeaderFields fields;
};

struct ResponseHead
{
    int status = 0;
    std::string reason;
    HeaderFields fields;
};

// Empty lines a client may send before a request line (as after a body it
// over-ended with CR LF): how many bytes of them start data.
size_t leadingEmptyLines(const std::string &data);

// Length of the head at the start of data (its empty line included); 0
// while it has not ended. searchFrom: bytes already searched before.
size_t requestHeadLength(const std::string &data, size_t searchFrom = 0);

// 0 when the request head is sound, else the status that refuses it (400,
// 431 for more fields than any client sends, or 505 for a version other
// than 1.0 and 1.1). Sound: a request line of a
// token, one space, a target without spaces or controls, one space and a
// version; every line ends in CR LF; no folded lines, no white space before
// a field's colon; at most one Content-Length of digits only, and not
// beside Transfer-Encoding; at most one Host.
int parseRequestHead(const std::string &head, RequestHead &out);

// True when the response head is one an HTTP/1.x host could mean only one
// way: a status line (its minor version a digit), lines ending in CR LF (a
// bare LF is taken as well, as browsers do), no folded lines, at most one
// Content-Length of digits.
bool parseResponseHead(const std::string &head, ResponseHead &out);

// A field's value without the spaces and tabs around it.
std::string trimmedField(const std::string &value);

// A field's value as a count: digits only, no sign, and few enough to fit;
// -1 otherwise.
qint64 decimalField(const std::string &value);

} // namespace engine
