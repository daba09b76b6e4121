/*
 * Merges two end-of-session sources into one signal. The session manager's request arrives as a Qt
 * signal; SIGTERM goes through a pipe, since a signal handler may do very little: it writes a
 * byte, and a socket notifier then runs readSignalPipe() in the event loop. The pipe and the
 * previous handler are process-wide, so g_taken admits one owner at a time.
 */
#include "platform/sessionend.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_taken{false};
struct sigaction g_previous;

extern "C" void onTerminateSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: when the pipe is full the GUI thread has a wake-up pending.
    ssize_t n = ::write(g_pipe[1], &byte, 1);
    (void)n;
    // The interrupted code may be about to read errno, which write() can change.
    errno = saved;
}

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject *parent)
    : QObject(parent)
{
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
            emit sessionEnding();
        });
    }

    bool expected = false;
    if (!g_taken.compare_exchange_strong(expected, true))
        return;
    // The pipe must exist before the handler is installed, as a signal may come right away.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_taken = false;
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = onTerminateSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, &g_previous) != 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        g_taken = false;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::readSignalPipe);
}

SessionEndWatcher::~SessionEndWatcher()
{
    // Without a notifier this watcher never took SIGTERM, so the shared state is another's or
    // unused.
    if (!m_notifier)
        return;
    ::sigaction(SIGTERM, &g_previous, nullptr);
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_taken = false;
}

void SessionEndWatcher::readSignalPipe()
{
    char buf[64];
    bool any = false;
    // Emptying the pipe folds several pending signals into one sessionEnding().
    while (::read(g_pipe[0], buf, sizeof buf) > 0)
        any = true;
    if (any)
        emit sessionEnding();
}
