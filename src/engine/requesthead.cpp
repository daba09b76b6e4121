#include "engine/requesthead.h"

#include <strings.h>

#include <cstring>

namespace engine {

namespace {

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool named(const std::string &line, size_t colon, const char *name)
{
    return colon == std::strlen(name) && strncasecmp(line.data(), name, colon) == 0;
}

} // namespace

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

size_t requestHeadLength(const std::string &data, size_t searchFrom)
{
    // A bare LF ends a line for this search too; the check refuses it later.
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

int checkRequestHead(const std::string &head)
{
    int contentLengths = 0;
    bool transferEncoding = false;
    size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            return 400;
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return 400;
        if (first) {
            first = false;
            continue; // the request line: the HTTP library checks it
        }
        if (line.empty()) {
            if (start != head.size())
                return 400;
            return contentLengths > 0 && transferEncoding ? 400 : 0;
        }
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos)
            return 400;
        for (size_t i = 0; i < colon; ++i)
            if (!isTokenChar(line[i]))
                return 400; // white space before the colon, folded lines
        if (named(line, colon, "Content-Length")) {
            const std::string value = trimmedField(line.substr(colon + 1));
            if (++contentLengths > 1 || decimalField(value) < 0)
                return 400;
        } else if (named(line, colon, "Transfer-Encoding")) {
            transferEncoding = true;
        }
    }
    return 400; // no empty line
}

} // namespace engine
