/*
 * Picks the profile that counts as the default and gives profiles their scheme handlers and
 * download handling, with a global set remembering which ones are already connected.
 */
#include "engine/profile.h"

#include "engine/download.h"
#include "engine/schemes.h"
#include "engine/webengine.h"

#include <QPointer>
#include <QSet>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

namespace engine {

namespace {
QPointer<QWebEngineProfile> g_profile;
QSet<QWebEngineProfile *> g_setUp;
} // namespace

void setDefaultProfile(QWebEngineProfile *profile)
{
    g_profile = profile;
}

QWebEngineProfile *defaultProfile()
{
    return g_profile ? g_profile.data() : QWebEngineProfile::defaultProfile();
}

void setUpProfile(QWebEngineProfile *profile)
{
    if (!profile)
        return;
    installFactorySchemes(profile);
    if (g_setUp.contains(profile))
        return;
    g_setUp.insert(profile);
    // Without this, a later profile allocated at the same address would pass for set up and get no
    // download handling.
    QObject::connect(profile, &QObject::destroyed, [profile] { g_setUp.remove(profile); });
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &handleDownload);
}

} // namespace engine
