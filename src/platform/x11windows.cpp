#include "platform/x11windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <cstring>

namespace platform {

quint32 xcbEventWindow(const void *xcbEvent)
{
    if (!xcbEvent)
        return 0;
    const auto *ev = static_cast<const xcb_generic_event_t *>(xcbEvent);
    switch (ev->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
        return static_cast<const xcb_key_press_event_t *>(xcbEvent)->event;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
        return static_cast<const xcb_enter_notify_event_t *>(xcbEvent)->event;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
        return static_cast<const xcb_focus_in_event_t *>(xcbEvent)->event;
    case XCB_EXPOSE:
        return static_cast<const xcb_expose_event_t *>(xcbEvent)->window;
    case XCB_VISIBILITY_NOTIFY:
        return static_cast<const xcb_visibility_notify_event_t *>(xcbEvent)->window;
    case XCB_CREATE_NOTIFY:
        return static_cast<const xcb_create_notify_event_t *>(xcbEvent)->window;
    case XCB_DESTROY_NOTIFY:
        return static_cast<const xcb_destroy_notify_event_t *>(xcbEvent)->window;
    case XCB_UNMAP_NOTIFY:
        return static_cast<const xcb_unmap_notify_event_t *>(xcbEvent)->window;
    case XCB_MAP_NOTIFY:
        return static_cast<const xcb_map_notify_event_t *>(xcbEvent)->window;
    case XCB_REPARENT_NOTIFY:
        return static_cast<const xcb_reparent_notify_event_t *>(xcbEvent)->window;
    case XCB_CONFIGURE_NOTIFY:
        return static_cast<const xcb_configure_notify_event_t *>(xcbEvent)->window;
    case XCB_PROPERTY_NOTIFY:
        return static_cast<const xcb_property_notify_event_t *>(xcbEvent)->window;
    case XCB_CLIENT_MESSAGE:
        return static_cast<const xcb_client_message_event_t *>(xcbEvent)->window;
    default:
        return 0;
    }
}

namespace {

// Reads a whole property; empty when absent or of another type or format.
QByteArray readProperty(Display *dpy, Window w, Atom property, Atom type, int format)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, 1 << 20, False, type, &actualType, &actualFormat,
                           &count, &after, &data) != Success) {
        return QByteArray();
    }
    QByteArray out;
    if (data && actualType == type && actualFormat == format) {
        // Xlib hands 32-bit items back as longs.
        const size_t item = format == 32 ? sizeof(long) : size_t(format / 8);
        out = QByteArray(reinterpret_cast<const char *>(data), int(count * item));
    }
    if (data)
        XFree(data);
    return out;
}

QString windowTitle(Display *dpy, Window w)
{
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    QByteArray title = readProperty(dpy, w, netName, utf8, 8);
    if (!title.isEmpty())
        return QString::fromUtf8(title);
    title = readProperty(dpy, w, XA_WM_NAME, XA_STRING, 8);
    return QString::fromLatin1(title);
}

} // namespace

bool activateWindowOfProcess(quint64 pid, const std::function<bool(const QString &)> &accept)
{
    if (pid == 0)
        return false;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy);
    const Atom clientListAtom = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    const QByteArray list = readProperty(dpy, root, clientListAtom, XA_WINDOW, 32);
    const long *windows = reinterpret_cast<const long *>(list.constData());
    const int count = list.size() / int(sizeof(long));

    bool activated = false;
    for (int i = 0; i < count && !activated; ++i) {
        const Window w = Window(windows[i]);
        const QByteArray pidData = readProperty(dpy, w, pidAtom, XA_CARDINAL, 32);
        if (pidData.size() < int(sizeof(long)))
            continue;
        const quint64 windowPid = quint64(*reinterpret_cast<const unsigned long *>(pidData.constData()));
        if (windowPid != pid)
            continue;
        const QString title = windowTitle(dpy, w);
        if (title.isEmpty() || !accept(title))
            continue;

        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2; // request from a pager: honoured without a user timestamp
        ev.xclient.data.l[1] = CurrentTime;
        ev.xclient.data.l[2] = 0;
        XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(dpy);
        activated = true;
    }
    XCloseDisplay(dpy);
    return activated;
}

} // namespace platform
