#pragma once
// The platform application: a QApplication that owns the native event filter
// through which the frameless main window sees its raw window-system events,
// and that ends the program when the session or the system ends.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QRegularExpression>

class SessionEndWatcher;

class _PsEventFilter : public QAbstractNativeEventFilter
{
public:
    _PsEventFilter() = default;
    ~_PsEventFilter() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // The frameless handling of the main window's events; window is the X11
    // window the event is about. True when handled (Qt does not see it).
    static bool mainWindowEvent(quint32 window, void *message, long *result);
};

class PsApplication : public QApplication
{
    Q_OBJECT
public:
    PsApplication(int &argc, char **argv);
    ~PsApplication() override;

    // Installs a fresh filter, replacing any earlier one.
    void installPsEventFilter();

private:
    SessionEndWatcher *m_sessionEnd = nullptr;
};

// Title of the main window that a second start brings to the front.
const QRegularExpression &activateTitlePattern();

// Brings the main window of the process pid to the front through the window
// manager; nothing happens without one or without a matching window.
void activateProcessWindow(quint64 pid);
