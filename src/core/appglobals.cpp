#include "appglobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool g_quitting = false;
std::atomic<AppServices *> g_app{nullptr};
std::atomic<Window *> g_mainWindow{nullptr};
QString g_dirPrefix;
bool g_startHidden = false;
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
    const QByteArray native = QFile::encodeName(dir);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QString();
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return dir;
}
