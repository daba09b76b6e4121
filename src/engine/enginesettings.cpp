#include "engine/enginesettings.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "engine/localserving.h"
#include "engine/profileclose.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

#include <cerrno>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace engine {
namespace {

QWebEngineProfile *g_profile = nullptr;
// How long a quit waits for the profile's stores to close.
constexpr int kStoreCloseMs = 2000;
EngineSettings g_settings;

// The engine's sandbox puts each helper process in new user, process and
// network namespaces (there is no setuid helper): try that in a child.
bool userNamespacesWork()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why the engine cannot keep its sandbox here; empty when it can.
QString sandboxUnavailable()
{
    const QByteArray asked = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!asked.isEmpty() && asked != "0")
        return QStringLiteral("switched off by QTWEBENGINE_DISABLE_SANDBOX");
    if (::geteuid() == 0)
        return QStringLiteral("running as root");
    if (!userNamespacesWork())
        return QStringLiteral("user namespaces are not available");
    return QString();
}

} // namespace

EngineSettings defaultSettings()
{
    EngineSettings s;
    s.noSandboxReason = sandboxUnavailable();
    s.noSandbox = !s.noSandboxReason.isEmpty();
    const QString privateTemp = appPrivateTempPath();
    if (!privateTemp.isEmpty())
        s.cachePath = QDir::toNativeSeparators(privateTemp + QStringLiteral("/Oxa"));
    return s;
}

int executeSubProcess(int, char **)
{
    return -1;
}

void prepare(const EngineSettings &settings)
{
    if (!settings.logFile.isEmpty())
        applog::setLogFile(settings.logFile);
    if (settings.noSandbox) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        APP_LOG(QStringLiteral("Application Info: browser sandbox off: %1")
                    .arg(settings.noSandboxReason.isEmpty() ? QStringLiteral("asked for") : settings.noSandboxReason));
    }
    // The engine asks for shared GL contexts before the application object
    // exists, and warns without them.
    if (!QCoreApplication::instance())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool registerCustomScheme(const QWebEngineUrlScheme &scheme)
{
    if (QCoreApplication::instance()) {
        qWarning() << "engine: scheme" << scheme.name() << "registered too late";
        return false;
    }
    QWebEngineUrlScheme::registerScheme(scheme);
    return true;
}

QWebEngineProfile *start(const EngineSettings &settings)
{
    if (g_profile)
        return g_profile;
    g_settings = settings;
    // A named profile keeps its data on disk; without a private folder it
    // stays in the engine's per-user default folders.
    g_profile = new QWebEngineProfile(QStringLiteral("Oxa"));
    if (!settings.cachePath.isEmpty()) {
        QDir().mkpath(settings.cachePath);
        g_profile->setCachePath(settings.cachePath);
        g_profile->setPersistentStoragePath(settings.cachePath);
    }
    g_profile->setPersistentCookiesPolicy(settings.persistSessionCookies
                                              ? QWebEngineProfile::ForcePersistentCookies
                                              : QWebEngineProfile::AllowPersistentCookies);
    g_profile->setHttpUserAgent(settings.userAgent);
    return g_profile;
}

QWebEngineProfile *profile()
{
    return g_profile;
}

EngineSettings settings()
{
    return g_settings;
}

void shutdown()
{
    // Its threads read the local root, which goes with the application.
    stopLocalServing();
    QWebEngineProfile *profile = g_profile;
    g_profile = nullptr;
    if (!deleteProfileAndWaitForStores(profile, kStoreCloseMs))
        APP_LOG(QStringLiteral("Application Error: the browser's stores were still open %1 ms after the quit")
                    .arg(kStoreCloseMs));
}

} // namespace engine
