/*
 * Tells whether a compositing manager runs by asking the X server who owns its selection, once or
 * as a watch. The watch subscribes to owner changes through XFixes and asks again at each
 * selection event it is passed. Without XFixes it keeps its first answer; without an X display it
 * stays false.
 */
#include "platform/compositor.h"

#include <QCoreApplication>
#include <QX11Info>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

// Qt's own Xlib display, when Qt talks to an X server.
Display *qtDisplay()
{
    return QX11Info::isPlatformX11() ? QX11Info::display() : nullptr;
}

Atom selectionOf(Display *dpy)
{
    // Screen 0 gives _NET_WM_CM_S0. The atom is created if it does not exist yet, so it can be
    // watched before any manager starts.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    return XInternAtom(dpy, name.constData(), False);
}

} // namespace

bool compositingManagerRunning()
{
    Display *dpy = qtDisplay();
    return dpy && XGetSelectionOwner(dpy, selectionOf(dpy)) != None;
}

CompositorWatch::CompositorWatch(QObject *parent)
    : QObject(parent)
{
    Display *dpy = qtDisplay();
    if (!dpy)
        return;
    m_selection = selectionOf(dpy);
    int errorBase = 0;
    if (XFixesQueryExtension(dpy, &m_eventBase, &errorBase)) {
        int major = 5, minor = 0;
        // XFixes expects a client to state its version before its other requests.
        XFixesQueryVersion(dpy, &major, &minor);
        // The last two masks cover an owner that goes without giving the selection up, as in a
        // crash.
        XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), m_selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                       | XFixesSelectionClientCloseNotifyMask);
        XFlush(dpy);
        QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
        m_eventBase = -1;
    }
    // Asked after subscribing: a change in between still brings an event.
    m_running = XGetSelectionOwner(dpy, m_selection) != None;
}

CompositorWatch::~CompositorWatch()
{
    if (m_eventBase < 0)
        return;
    if (Display *dpy = qtDisplay()) {
        XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), m_selection, 0);
        XFlush(dpy);
    }
    // The application object may be gone before the watch.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool CompositorWatch::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (m_eventBase < 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks an event sent by another client; it is masked off before comparing
    // types.
    if ((event->response_type & 0x7f) != m_eventBase + XFixesSelectionNotify)
        return false;
    // A selection changed hands (the clipboard's as well): the compositing
    // manager's is asked after.
    Display *dpy = qtDisplay();
    const bool running = dpy && XGetSelectionOwner(dpy, m_selection) != None;
    // A manager replaced by another before the query leaves the answer as it was, and nothing is
    // emitted.
    if (running != m_running) {
        m_running = running;
        emit runningChanged(running);
    }
    // Qt looks at these events too.
    return false;
}

} // namespace platform
