#include "core/crashhandler.h"

#include "platform/detachedprocess.h"

#include "client/linux/handler/exception_handler.h"
#include "client/linux/handler/minidump_descriptor.h"
#include "third_party/lss/linux_syscall_support.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace {

// Fixed before any crash can happen; read by the crash callback only.
char g_reporterPath[1024] = {0};

// Decimal text of n into buf (at least 12 bytes); returns its length.
int formatInt(char *buf, int n)
{
    char tmp[12];
    int len = 0;
    unsigned int u = n < 0 ? 0u - unsigned(n) : unsigned(n);
    do {
        tmp[len++] = char('0' + u % 10);
        u /= 10;
    } while (u && len < 11);
    int out = 0;
    if (n < 0)
        buf[out++] = '-';
    while (len)
        buf[out++] = tmp[--len];
    return out;
}

void writeLaunchFailure(int error)
{
    char line[64];
    static const char head[] = "CreateProcess failed (";
    int len = int(sizeof head) - 1;
    std::memcpy(line, head, size_t(len));
    len += formatInt(line + len, error);
    line[len++] = ')';
    line[len++] = '.';
    line[len++] = '\n';
    sys_write(2, line, size_t(len));
}

} // namespace

struct CrashHandler::Private
{
    std::unique_ptr<google_breakpad::ExceptionHandler> handler;
};

CrashHandler *CrashHandler::instance()
{
    static CrashHandler handler;
    return &handler;
}

CrashHandler::CrashHandler()
    : d(new Private)
{
}

CrashHandler::~CrashHandler() = default;

void CrashHandler::setup(const QString &dumpFolder)
{
    init(dumpFolder);
    setReporter(QStringLiteral("CrashReporter"));
}

void CrashHandler::init(const QString &dumpFolder)
{
    if (d->handler)
        return;
    const google_breakpad::MinidumpDescriptor descriptor(QFile::encodeName(dumpFolder).toStdString());
    d->handler.reset(new google_breakpad::ExceptionHandler(descriptor, nullptr, &CrashHandler::onMinidumpWritten,
                                                          nullptr, true, -1));
}

void CrashHandler::setReporter(const QString &name)
{
    QString path = name;
    if (!QDir::isAbsolutePath(path)) {
        // Never from the current folder: a file planted there must not run.
        path = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
        qDebug("BreakpadQt: setReporter: %s -> %s", qPrintable(name), qPrintable(path));
    }
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= int(sizeof g_reporterPath)) {
        qWarning("BreakpadQt: reporter path too long, no reporter will start");
        g_reporterPath[0] = 0;
        return;
    }
    std::memcpy(g_reporterPath, encoded.constData(), size_t(encoded.size()));
    g_reporterPath[encoded.size()] = 0;
}

bool CrashHandler::isInstalled() const
{
    return d->handler != nullptr;
}

QByteArray CrashHandler::reporterPath() const
{
    return QByteArray(g_reporterPath);
}

bool CrashHandler::onMinidumpWritten(const google_breakpad::MinidumpDescriptor &descriptor, void *, bool)
{
    // Started also when the dump failed: the reporter gets the path it would have.
    launchCrashReporter(g_reporterPath, descriptor.path());
    return true;
}

void launchCrashReporter(const char *program, const char *arg)
{
    if (!program || !program[0]) {
        writeLaunchFailure(ENOENT);
        return;
    }
    // Raw system calls: the C library's fork may take locks a crashed thread holds.
    const pid_t pid = sys_fork();
    if (pid < 0) {
        writeLaunchFailure(errno);
        return;
    }
    if (pid == 0) {
        // The reporter gets none of the crashed client's files and sockets.
        platform::closeInheritedDescriptors();
        const char *argv[] = {program, arg, nullptr};
        sys_execve(program, argv, const_cast<const char *const *>(environ));
        writeLaunchFailure(errno);
        sys__exit(127);
    }
}
