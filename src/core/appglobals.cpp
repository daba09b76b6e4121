#include "appglobals.h"

#include "core/applog.h"
#include "core/folderentries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool g_quitting = false;
std::atomic<AppServices *> g_app{nullptr};
std::atomic<Window *> g_mainWindow{nullptr};
QString g_dirPrefix;
bool g_startHidden = false;

// Deeper than this, a folder that others left in a private one is not
// followed: the private one is then no use.
constexpr int kMaxForeignDepth = 32;

// Removes name (a folder with everything in it) from the folder dir; false
// when something of it stays.
bool removeTree(int dir, const char *name, int depth)
{
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT)
        return true;
    if ((errno != EISDIR && errno != EPERM) || depth >= kMaxForeignDepth)
        return false;
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return false;
    bool ok = true;
    const bool read = forEachFolderEntry(sub, [&](const char *entry) { ok = removeTree(sub, entry, depth + 1) && ok; });
    ::close(sub);
    return read && ok && ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

// Everything in the folder dir that is not ours goes: another user put it
// there while the folder was open to others (a socket that answers in our
// place, a lock file held against us). False when something of it stays;
// removed counts what went.
bool removeForeignEntries(int dir, int *removed)
{
    bool ok = true;
    const bool read = forEachFolderEntry(dir, [&](const char *name) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
            return;
        const bool gone = removeTree(dir, name, 0);
        *removed += gone;
        ok = gone && ok;
    });
    return read && ok;
}

} // namespace

void appQuit(int exitCode)
{
    if (g_quitting)
        return;
    g_quitting = true;
    if (g_app.load() && QCoreApplication::instance()) {
        QCoreApplication::exit(exitCode);
        // exit() is lost when the event loop has not started yet; a queued
        // call reaches the loop as soon as it runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
    }
}

bool appQuitting() { return g_quitting; }

AppServices *appInstance() { return g_app.load(); }
Window *appMainWindow() { return g_app.load() ? g_mainWindow.load() : nullptr; }

QString appDirPrefix() { return g_dirPrefix; }
void setAppDirPrefix(const QString &prefix) { g_dirPrefix = prefix; }

bool appStartHidden() { return g_startHidden; }
void setAppStartHidden(bool hidden) { g_startHidden = hidden; }

void setAppInstance(AppServices *app) { g_app.store(app); }
void setAppMainWindow(Window *window) { g_mainWindow.store(window); }

QString appPrivateTempPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.cache");
    return privateFolder(base + QStringLiteral("/oxaclient"));
}

QString privateFolder(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return QString();
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    // Closed to others now; what they left in it goes.
    int removed = 0;
    ok = ok && removeForeignEntries(fd, &removed);
    ::close(fd);
    if (removed > 0)
        APP_LOG(QStringLiteral("Application Error: %1 held %2 entries of other users, removed").arg(dir).arg(removed));
    return ok ? dir : QString();
}
