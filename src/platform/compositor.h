#pragma once
// Whether the X display composites windows: only then do translucent
// windows show their alpha; without it they show as opaque colour. Both ask
// Qt's own X connection.
#include <QAbstractNativeEventFilter>
#include <QObject>

namespace platform {

// True when a compositing manager owns the display's _NET_WM_CM_S<screen>
// selection; false without one or without an X display.
bool compositingManagerRunning();

// Follows that selection's owner while it lives, and tells when a
// compositing manager comes or goes.
class CompositorWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit CompositorWatch(QObject *parent = nullptr);
    ~CompositorWatch() override;

    bool running() const { return m_running; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void runningChanged(bool running);

private:
    bool m_running = false;
    int m_eventBase = -1; // of the XFixes extension; -1 without it
    unsigned long m_selection = 0;
};

} // namespace platform
