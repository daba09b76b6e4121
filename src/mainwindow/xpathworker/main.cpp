// The XPath worker: evaluates the pages' XPath queries in a process of its
// own, so that a query that runs too long can be ended without touching the
// client. The client starts it with its own process id and talks to it over
// standard input and output, in host byte order:
//   query:  u32 size, XML text (UTF-8); u32 size, XPath (UTF-8)
//   answer: u8 outcome (xmlquery::Outcome), u32 size, text
// It ends at the end of its input, and with the client.
#include "mainwindow/xmlquery.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Beyond the largest text the client sends.
constexpr std::uint32_t kMaxInput = 64u * 1024 * 1024;
// A query may take this much memory and no more; a sanitizer needs its own.
constexpr rlim_t kMaxMemory = rlim_t(2) * 1024 * 1024 * 1024;

// Moves size bytes through fd, going on after interruptions; false at the
// end of the input or on an error.
template <typename Byte, typename Io>
bool transferAll(Io io, int fd, Byte *p, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = io(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool readAll(void *buffer, std::size_t size)
{
    return transferAll(::read, STDIN_FILENO, static_cast<char *>(buffer), size);
}

bool writeAll(const void *buffer, std::size_t size)
{
    return transferAll(::write, STDOUT_FILENO, static_cast<const char *>(buffer), size);
}

bool readText(std::string &out)
{
    std::uint32_t size = 0;
    if (!readAll(&size, sizeof size) || size > kMaxInput)
        return false;
    out.resize(size);
    return readAll(&out[0], size);
}

bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    // Ends with the client, also when the client is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc < 2 || ::getppid() != ::pid_t(std::atol(argv[1])))
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    if (!underSanitizer()) {
        const rlimit limit{kMaxMemory, kMaxMemory};
        ::setrlimit(RLIMIT_AS, &limit);
    }

    std::string xml, xpath;
    for (;;) {
        if (!readText(xml) || !readText(xpath))
            return 0;
        const xmlquery::Result result = xmlquery::run(xml.data(), xml.size(), xpath.c_str());
        const auto outcome = static_cast<unsigned char>(result.outcome);
        const auto size = static_cast<std::uint32_t>(result.text.size());
        if (!writeAll(&outcome, 1) || !writeAll(&size, sizeof size) || !writeAll(result.text.data(), size))
            return 0;
    }
}
