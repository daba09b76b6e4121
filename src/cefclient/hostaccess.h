#pragma once
// What the browser host reads from the application object: the local
// resource root and the client profile. Tests, which have no application
// object, set their own values.
#include "core/clientprofile.h"

#include <QString>

#include <functional>

namespace hostaccess {

// Application::localRoot(); empty without an application object.
QString localRoot();
// A copy of Application::clientProfile(); empty without an application object.
ClientProfile clientProfile();

// Replace the sources (null restores the application's).
void setLocalRootSource(std::function<QString()> source);
void setClientProfileSource(std::function<ClientProfile()> source);

} // namespace hostaccess
