#pragma once
// Tells the GUI thread that the session or the system is ending: the desktop
// session manager's request and SIGTERM both arrive as sessionEnding().
#include <QObject>

class QSocketNotifier;

class SessionEndWatcher : public QObject
{
    Q_OBJECT
public:
    // Only one watcher can own SIGTERM at a time; a second one watches only
    // the session manager.
    explicit SessionEndWatcher(QObject *parent = nullptr);
    ~SessionEndWatcher() override;

    bool watchesTerminate() const { return m_notifier != nullptr; }

signals:
    void sessionEnding();

private:
    void readSignalPipe();

    QSocketNotifier *m_notifier = nullptr;
};
