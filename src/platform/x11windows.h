#pragma once
// X11 helpers of the platform application: the window an xcb event is about,
// and bringing another process's top-level window to the front through the
// window manager (EWMH).
#include <QString>
#include <functional>

namespace platform {

// The window an xcb event concerns; 0 for events without one or for a null
// event.
quint32 xcbEventWindow(const void *xcbEvent);

// Goes through the window manager's client list (_NET_CLIENT_LIST) and asks it
// to activate (_NET_ACTIVE_WINDOW) the first window whose _NET_WM_PID is pid
// and whose non-empty title (_NET_WM_NAME, else WM_NAME) accept() takes.
// False, doing nothing, without a display, without a window manager that
// keeps a client list, or without such a window.
bool activateWindowOfProcess(quint64 pid, const std::function<bool(const QString &title)> &accept);

} // namespace platform
