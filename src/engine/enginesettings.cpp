#include "engine/enginesettings.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "engine/localserving.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

namespace engine {
namespace {

QWebEngineProfile *g_profile = nullptr;
EngineSettings g_settings;

} // namespace

EngineSettings defaultSettings()
{
    EngineSettings s;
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
    if (settings.noSandbox)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!settings.logFile.isEmpty())
        applog::setLogFile(settings.logFile);
    // Pages are composited with the widgets' GL contexts.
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
    delete g_profile;
    g_profile = nullptr;
}

} // namespace engine
