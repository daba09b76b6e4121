#include "mainwindow/psapplication.h"

#include "core/appglobals.h"
#include "mainwindow/window.h"
#include "platform/sessionend.h"
#include "platform/x11windows.h"

#include <xcb/xcb.h>

namespace {
_PsEventFilter *g_filter = nullptr;
} // namespace

_PsEventFilter::~_PsEventFilter()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool _PsEventFilter::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Window *main = appMainWindow();
    if (!main)
        return false;
    if (eventType != "xcb_generic_event_t")
        return false;
    const quint32 window = platform::xcbEventWindow(message);
    if (!window)
        return false;
    // The main window's own events, and, while its handle is not known yet,
    // every window's: its first events come before the handle is stored.
    const WId handle = main->nativeHwnd();
    if (window != handle && handle)
        return false;
    return mainWindowEvent(window, message, result);
}

PsApplication::PsApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

PsApplication::~PsApplication()
{
    delete g_filter;
    g_filter = nullptr;
    delete m_sessionEnd;
    m_sessionEnd = nullptr;
}

void PsApplication::installPsEventFilter()
{
    delete g_filter;
    g_filter = new _PsEventFilter;
    installNativeEventFilter(g_filter);

    // Logging off, shutting down or being told to terminate ends the program
    // through the one quit path.
    if (!m_sessionEnd) {
        m_sessionEnd = new SessionEndWatcher(this);
        connect(m_sessionEnd, &SessionEndWatcher::sessionEnding, this, [] { appQuit(); });
    }
}

const QRegularExpression &activateTitlePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^岚科助手(\\s*\\(\\d+\\))?$"));
    return pattern;
}

void activateProcessWindow(quint64 pid)
{
    if (pid == 0)
        return;
    platform::activateWindowOfProcess(pid, [](const QString &title) {
        return activateTitlePattern().match(title).hasMatch();
    });
}

// Moves, sizes, activation and showing reach the shadows through the window's
// own Qt events, and the frameless window answers its edges itself; here only
// the end of the main native window is seen. Nothing is taken away from Qt.
bool _PsEventFilter::mainWindowEvent(quint32 window, void *message, long *)
{
    const auto *ev = static_cast<const xcb_generic_event_t *>(message);
    if ((ev->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    // Only the main window's own native window ends the program, also while
    // its handle is not stored yet.
    Window *main = appMainWindow();
    if (!main || !window)
        return false;
    const WId own = main->nativeHwnd() ? main->nativeHwnd() : main->internalWinId();
    if (window == own)
        appQuit();
    return false;
}
