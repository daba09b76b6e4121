/*
 * Resolves the process-wide settings object: an installed one wins, otherwise a desktop one built
 * on first use.
 */
#include "platform/mousesettings.h"
#include "platform/linuxmousesettings.h"

namespace {
MouseSettings *g_installed = nullptr;
}

MouseSettings *mouseSettings()
{
    if (g_installed)
        return g_installed;
    static LinuxMouseSettings desktop;
    return &desktop;
}

void setMouseSettings(MouseSettings *settings)
{
    g_installed = settings;
}
