#pragma once
// The head of an HTTP/1.1 request (request line, header lines, empty line)
// as the responder receives it: where it ends, and whether its framing can
// be trusted. Internal to the engine layer.
#include <QtGlobal>

#include <cstddef>
#include <string>

namespace engine {

// Length of the head at the start of data (its empty line included); 0
// while it has not ended. searchFrom: bytes already searched before.
size_t requestHeadLength(const std::string &data, size_t searchFrom = 0);

// 0 when the head's framing is sound, else 400: every line ends in CR LF,
// no folded lines, no white space before a field's colon, at most one
// Content-Length of digits only, and not beside Transfer-Encoding.
int checkRequestHead(const std::string &head);

// A field's value without the spaces and tabs around it.
std::string trimmedField(const std::string &value);

// A field's value as a count: digits only, no sign, and few enough to fit;
// -1 otherwise.
qint64 decimalField(const std::string &value);

} // namespace engine
