#pragma once
// What the update pieces need from the main window, set by the window once it
// exists. Each hook is optional: without it the pieces fall back as noted.
#include <QString>

#include <functional>

class QWidget;

struct UpdateHooks
{
    // The main window widget, to centre the update dialog on; none: not centred.
    std::function<QWidget *()> mainWidget;
    // Closes the application the way the main window does (cache written back,
    // then quit); none: appQuit().
    std::function<void()> closeApplication;
    // Sends the page event "onUpdateFirmware" with a text; none: not sent.
    std::function<void(const QString &)> sendUpdateFirmware;
};

// Set and read on the GUI thread only.
UpdateHooks &updateHooks();
