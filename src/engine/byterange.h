#pragma once
// Which bytes of a body a GET with a Range header gets. Internal to the
// engine layer.
#include <QtGlobal>

#include <string>

namespace engine {

enum class RangeAnswer {
    Whole,        // no range asked, several ranges, or a header not understood: 200
    Part,         // one satisfiable range: 206 with first and length
    Unsatisfiable // 416
};

RangeAnswer byteRange(const std::string &header, qint64 size, qint64 &first, qint64 &length);

} // namespace engine
