#include "engine/byterange.h"

#include "engine/requesthead.h"

#include <strings.h>

namespace engine {

namespace {

// Digits only, no sign; -1 when not a number or too long.
qint64 number(const std::string &s)
{
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return qint64(std::stoll(s));
}

} // namespace

RangeAnswer byteRange(const std::string &header, qint64 size, qint64 &first, qint64 &length)
{
    static const char unit[] = "bytes=";
    const std::string h = trimmedField(header);
    if (h.size() <= sizeof unit - 1 || strncasecmp(h.c_str(), unit, sizeof unit - 1) != 0)
        return RangeAnswer::Whole;
    // Several ranges may be answered with the whole body.
    const std::string range = trimmedField(h.substr(sizeof unit - 1));
    if (range.find(',') != std::string::npos)
        return RangeAnswer::Whole;
    const size_t dash = range.find('-');
    if (dash == std::string::npos)
        return RangeAnswer::Whole;
    const std::string a = trimmedField(range.substr(0, dash));
    const std::string b = trimmedField(range.substr(dash + 1));
    if (a.empty()) {
        // The last n bytes.
        const qint64 n = number(b);
        if (n < 0)
            return RangeAnswer::Whole;
        if (n == 0 || size == 0)
            return RangeAnswer::Unsatisfiable;
        length = qMin(n, size);
        first = size - length;
        return RangeAnswer::Part;
    }
    const qint64 from = number(a);
    const qint64 to = b.empty() ? size - 1 : number(b);
    if (from < 0 || (!b.empty() && (to < 0 || to < from)))
        return RangeAnswer::Whole;
    if (from >= size)
        return RangeAnswer::Unsatisfiable;
    first = from;
    length = qMin(to, size - 1) - from + 1;
    return RangeAnswer::Part;
}

} // namespace engine
