/*
 * Supplies the local root and the client profile from a replaceable source function, falling back
 * to the application object, or to an empty value when there is none.
 */
#include "cefclient/hostaccess.h"

#include "core/appglobals.h"
#include "core/appservices.h"

#include <QMutex>
#include <QMutexLocker>

namespace hostaccess {

namespace {
// The local root is read on the local responder's threads too.
QMutex g_lock;
std::function<QString()> g_localRoot;
std::function<ClientProfile()> g_profile;
} // namespace

QString localRoot()
{
    std::function<QString()> source;
    {
        QMutexLocker lock(&g_lock);
        // Copied under the lock but called outside it, so a source that itself calls
        // setLocalRootSource does not deadlock on this non-recursive mutex.
        source = g_localRoot;
    }
    if (source)
        return source();
    AppServices *app = appInstance();
    return app ? app->localRoot() : QString();
}

ClientProfile clientProfile()
{
    if (g_profile)
        return g_profile();
    AppServices *app = appInstance();
    return app ? app->clientProfile() : ClientProfile();
}

void setLocalRootSource(std::function<QString()> source)
{
    QMutexLocker lock(&g_lock);
    g_localRoot = std::move(source);
}

void setClientProfileSource(std::function<ClientProfile()> source)
{
    g_profile = std::move(source);
}

} // namespace hostaccess
