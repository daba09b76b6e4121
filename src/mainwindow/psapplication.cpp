#include "mainwindow/psapplication.h"

#include "core/appglobals.h"
#include "platform/sessionend.h"
#include "platform/x11windows.h"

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
    if (!appMainWindow())
        return false;
    if (eventType != "xcb_generic_event_t")
        return false;
    const quint32 window = platform::xcbEventWindow(message);
    if (!window)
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

// The frameless main window takes its own events here once it exists; until
// then nothing is taken away from Qt.
bool _PsEventFilter::mainWindowEvent(quint32, void *, long *)
{
    return false;
}
