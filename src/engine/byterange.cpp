/*
 * Reads a Range header against a body's size and sorts it into whole, part or unsatisfiable; first
 * and length are set only for a part.
 */
#include "engine/byterange.h"

#include "engine/requesthead.h"

#include <strings.h>

namespace engine {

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
        const qint64 n = decimalField(b);
        if (n < 0)
            return RangeAnswer::Whole;
        if (n == 0 || size == 0)
            return RangeAnswer::Unsatisfiable;
        // A suffix longer than the body gives all of it: "bytes=-500" of 200 bytes yields first 0,
        // length 200.
        length = qMin(n, size);
        first = size - length;
        return RangeAnswer::Part;
    }
    const qint64 from = decimalField(a);
    const qint64 to = b.empty() ? size - 1 : decimalField(b);
    // A negative result from decimalField counts as not understood. The open end is exempt, since
    // an empty body makes it -1.
    if (from < 0 || (!b.empty() && (to < 0 || to < from)))
        return RangeAnswer::Whole;
    if (from >= size)
        return RangeAnswer::Unsatisfiable;
    first = from;
    // Both ends are inclusive: "bytes=900-2000" of 1000 bytes gives 999 - 900 + 1 = 100.
    length = qMin(to, size - 1) - from + 1;
    return RangeAnswer::Part;
}

} // namespace engine
