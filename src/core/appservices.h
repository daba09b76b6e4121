#pragma once
// What the layers below the process object ask of it. The process object
// implements this and registers itself with setAppInstance(); the layers
// below reach it through appInstance() and never name its class.
#include "core/clientprofile.h"

#include <QString>

class devices_handler;

class AppServices
{
public:
    // A copy of the selected client profile.
    virtual ClientProfile clientProfile() const = 0;
    // Selects the profile afresh from the built-in profiles.
    virtual void loadClientProfile() = 0;

    // The folder local pages are served from; read on the browser's IO side.
    virtual QString localRoot() const = 0;
    virtual void setLocalRoot(const QString &root) = 0;

    // HID code of an upper-case key name; empty when there is none.
    virtual QString keyDefineValue(const QString &name) const = 0;

    // Unpacks the package at the application folder + fileName below
    // targetFolder; true when every entry was written.
    virtual bool unpackPackage(const QString &fileName, const QString &targetFolder) = 0;

    // The application's own device handler (the desktop mouse settings); null
    // before the application start.
    virtual devices_handler *devicesHandler() const = 0;

protected:
    ~AppServices() = default;
};
