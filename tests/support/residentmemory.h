#pragma once
// A process's resident memory, for tests that check memory is given back.
#include "procfields.h"

// The address sanitizer's quarantine keeps freed memory on purpose: resident
// memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// In kB; -1 when it cannot be read. pid 0 is this process.
inline qint64 residentKb(qint64 pid = 0)
{
    bool ok = false;
    const qint64 kb = procField("status", "VmRSS", pid).split(' ').value(0).toLongLong(&ok);
    return ok ? kb : -1;
}
