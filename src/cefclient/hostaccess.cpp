#include "cefclient/hostaccess.h"

#include "core/appglobals.h"
#include "core/appservices.h"

namespace hostaccess {

namespace {
std::function<QString()> g_localRoot;
std::function<ClientProfile()> g_profile;
} // namespace

QString localRoot()
{
    if (g_localRoot)
        return g_localRoot();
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
    g_localRoot = std::move(source);
}

void setClientProfileSource(std::function<ClientProfile()> source)
{
    g_profile = std::move(source);
}

} // namespace hostaccess
