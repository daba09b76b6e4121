/*
 * Loops around read and write until the count is through or a call fails; readExactly leans on
 * readSome for resuming interrupted calls, writeAll resumes its own.
 */
#include "update/fdio.h"

#include <cerrno>
#include <unistd.h>

qint64 readSome(int fd, char *out, qint64 max)
{
    for (;;) {
        const ssize_t n = ::read(fd, out, size_t(max));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool readExactly(int fd, char *out, qint64 size)
{
    while (size > 0) {
        const qint64 n = readSome(fd, out, size);
        // Zero fails too: the file ended with size bytes still missing.
        if (n <= 0)
            return false;
        out += n;
        size -= n;
    }
    return true;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
