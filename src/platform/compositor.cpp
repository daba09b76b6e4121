#include "platform/compositor.h"

#include <QByteArray>

#include <X11/Xlib.h>

namespace platform {

bool compositingManagerRunning()
{
    // A connection of its own, asked rarely (when a window is shown): the
    // answer follows a compositor that started or ended meanwhile.
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    const Atom selection = XInternAtom(dpy, name.constData(), False);
    const bool running = XGetSelectionOwner(dpy, selection) != None;
    XCloseDisplay(dpy);
    return running;
}

} // namespace platform
