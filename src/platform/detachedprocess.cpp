/*
 * Starts a program through a double fork: the first child opens a new session, forks again and
 * exits at once, so the caller reaps only that short-lived child and the program is left to the
 * system. A close-on-exec pipe leads from the grandchild back to the caller. A successful execve
 * closes its last write end and the caller reads end of file, while a failed step sends a Report
 * first. All strings and the argument array are built before the first fork, because allocating
 * memory is not async-signal-safe.
 */
#include "platform/detachedprocess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform {

namespace {

// What the child reports through the pipe when a step fails.
enum Step : int { Fork = 1, Chdir = 2, Exec = 3 };

struct Report
{
    int step;
    int error;
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void reportAndExit(int fd, int step)
{
    // errno is copied before write, which may change it.
    const Report r{step, errno};
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
    ::_exit(127);
}

const char *stepName(int step)
{
    switch (step) {
    case Fork:
        return "fork";
    case Chdir:
        return "chdir";
    default:
        return "execve";
    }
}

bool closeRange(unsigned first, unsigned last)
{
    return first > last || ::syscall(SYS_close_range, first, last, 0u) == 0;
}

} // namespace

void closeInheritedDescriptors(int keep)
{
    // A keep of 2 or less needs no gap, since the range starts at 3. With keep 7 the calls close 3
    // to 6 and then 8 upwards; with keep 3 the first range (3 to 2) is empty and counts as done.
    const unsigned kept = keep > 2 ? unsigned(keep) : 0u;
    if (kept ? closeRange(3, kept - 1) && closeRange(kept + 1, ~0u) : closeRange(3, ~0u))
        return;
    // Kernels without close_range: one by one, up to the process's limit.
    struct rlimit limit;
    const long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? long(limit.rlim_cur)
        : 65536;
    for (long fd = 3; fd < last; ++fd) {
        if (fd != keep)
            ::close(int(fd));
    }
}

bool DetachedProcess::start(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    m_error = QProcess::UnknownError;
    m_errorString.clear();
    const QByteArray path = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(workingFolder);
    std::vector<QByteArray> args{path};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    // These pointers lead into the buffers of args, which must stay unchanged until execve.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    auto fail = [this](const char *step, int error) {
        m_error = QProcess::FailedToStart;
        m_errorString = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(error)));
        return false;
    };

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return fail("pipe", errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipe[0]);
        ::close(pipe[1]);
        return fail("fork", error);
    }
    if (child == 0) {
        ::close(pipe[0]);
        ::setsid();
        // The child leads the new session but the grandchild does not, so the program cannot pick
        // up a controlling terminal by opening one.
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            reportAndExit(pipe[1], Fork);
        if (grandchild > 0)
            ::_exit(0);
        // The program starts with the signals of a fresh process and none of
        // the client's descriptors but the standard ones.
        closeInheritedDescriptors(pipe[1]);
        // Blocked and ignored signals survive execve, so both are reset here.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
            reportAndExit(pipe[1], Chdir);
        ::execve(path.constData(), argv.data(), environ);
        reportAndExit(pipe[1], Exec);
    }
    ::close(pipe[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on exec; a report comes only from a failed step.
    Report report{0, 0};
    // Blocks until the exec or a report; zero bytes read means the program runs.
    ssize_t n;
    do {
        n = ::read(pipe[0], &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    ::close(pipe[0]);
    if (n == ssize_t(sizeof report))
        return fail(stepName(report.step), report.error);
    return true;
}

} // namespace platform
