#include "engine/requesthead.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace engine {

namespace {

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

bool named(const std::string &name, const char *wanted)
{
    return strcasecmp(name.c_str(), wanted) == 0;
}

// Fields a head may hold: far more than any browser or host sends, and few
// enough that a head kept as fields takes little more than its bytes.
constexpr size_t kMaxFields = 20000;

// The header lines of a head after its start line, up to its empty line.
// lenient: a bare LF ends a line too (answers of a host); otherwise every
// line must end in CR LF. 400 for anything that could be read two ways,
// 431 for too many fields.
int parseFields(const std::string &head, size_t start, bool lenient, HeaderFields &fields)
{
    int contentLengths = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos)
            return 400;
        size_t lineEnd = end;
        if (lineEnd > start && head[lineEnd - 1] == '\r')
            --lineEnd;
        else if (!lenient)
            return 400;
        const std::string line = head.substr(start, lineEnd - start);
        start = end + 1;
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return 400;
        if (line.empty())
            return start == head.size() && !(contentLengths > 0 && fields.has("Transfer-Encoding") && !lenient) ? 0
                                                                                                            : 400;
        if (fields.all().size() >= kMaxFields)
            return 431;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos || !isToken(line.substr(0, colon)))
            return 400; // white space before the colon, folded lines
        std::string name = line.substr(0, colon);
        std::string value = trimmedField(line.substr(colon + 1));
        if (named(name, "Content-Length") && (++contentLengths > 1 || decimalField(value) < 0))
            return 400;
        fields.add(std::move(name), std::move(value));
    }
    return 400; // no empty line
}

} // namespace

std::string HeaderFields::value(const char *name) const
{
    for (const auto &f : m_fields)
        if (named(f.first, name))
            return f.second;
    return std::string();
}

int HeaderFields::count(const char *name) const
{
    int n = 0;
    for (const auto &f : m_fields)
        n += named(f.first, name) ? 1 : 0;
    return n;
}

std::set<std::string> HeaderFields::tokens(const char *name) const
{
    std::set<std::string> found;
    for (const auto &f : m_fields) {
        if (!named(f.first, name))
            continue;
        size_t at = 0;
        while (at <= f.second.size()) {
            const size_t comma = std::min(f.second.find(',', at), f.second.size());
            const std::string token = trimmedField(f.second.substr(at, comma - at));
            if (!token.empty())
                found.insert(lowered(token));
            at = comma + 1;
        }
    }
    return found;
}

std::string HeaderFields::lowered(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string trimmedField(const std::string &value)
{
    const size_t b = value.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return value.substr(b, value.find_last_not_of(" \t") - b + 1);
}

qint64 decimalField(const std::string &value)
{
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return qint64(std::stoll(value));
}

size_t leadingEmptyLines(const std::string &data)
{
    size_t n = 0;
    while (data.compare(n, 2, "\r\n") == 0)
        n += 2;
    return n;
}

size_t requestHeadLength(const std::string &data, size_t searchFrom)
{
    // A bare LF ends a line for this search too; a request's check refuses
    // it later.
    for (size_t i = searchFrom > 3 ? searchFrom - 3 : 0; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        if (i >= 1 && data[i - 1] == '\n')
            return i + 1;
        if (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n')
            return i + 1;
    }
    return 0;
}

int parseRequestHead(const std::string &head, RequestHead &out)
{
    const size_t end = head.find("\r\n");
    if (end == std::string::npos)
        return 400;
    const std::string line = head.substr(0, end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        return 400;
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (!isToken(out.method) || out.target.empty())
        return 400;
    for (unsigned char c : out.target)
        if (c <= ' ' || c == 0x7f)
            return 400;
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.' || version[5] < '0'
        || version[5] > '9' || version[7] < '0' || version[7] > '9')
        return 400;
    // HTTP/1.0 and 1.1 only: a later 1.x may mean what this reader cannot.
    if (version[5] != '1' || version[7] > '1')
        return 505;
    out.minorVersion = version[7] - '0';
    const int fields = parseFields(head, end + 2, false, out.fields);
    if (fields != 0)
        return fields;
    return out.fields.count("Host") > 1 ? 400 : 0;
}

bool parseResponseHead(const std::string &head, ResponseHead &out)
{
    size_t end = head.find('\n');
    if (end == std::string::npos)
        return false;
    std::string line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // "HTTP/1.x 200 OK"; the reason may be empty or missing.
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        return false;
    const std::string code = line.substr(9, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos || (line.size() > 12 && line[12] != ' '))
        return false;
    out.status = std::atoi(code.c_str());
    out.reason = line.size() > 13 ? line.substr(13) : std::string();
    if (out.status < 100 || out.reason.find_first_of(std::string("\r\0", 2)) != std::string::npos)
        return false;
    return parseFields(head, end + 1, true, out.fields) == 0;
}

} // namespace engine
