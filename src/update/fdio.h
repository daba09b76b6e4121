#pragma once
// Reading and writing through a file descriptor as the package readers need
// it: interrupted calls are resumed, short writes continued.
#include <QtGlobal>

// One read of up to max bytes: their number, 0 at the end, -1 on an error.
qint64 readSome(int fd, char *out, qint64 max);

// Exactly size bytes; false when the file ends first or cannot be read.
bool readExactly(int fd, char *out, qint64 size);

// All of data; false on a write error.
bool writeAll(int fd, const char *data, qint64 size);
