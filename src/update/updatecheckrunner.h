#pragma once
// Runs the start-up upgrade checks one after the other: the next device is
// asked only when the answer for the one before has been handled, so every
// check lives until it answered.
#include <QObject>
#include <QString>
#include <QStringList>

class UpdateCheck;

class UpdateCheckRunner : public QObject
{
    Q_OBJECT
public:
    explicit UpdateCheckRunner(QObject *parent);
    ~UpdateCheckRunner() override;

    // version: the client version; fwversions: the device version texts in
    // record order; upgradeUrl: the client profile's "upgrade" address. A run
    // already going is abandoned.
    void start(const QString &version, const QStringList &fwversions, const QString &upgradeUrl);

    // The check in flight, or the last one handled; null before the first.
    UpdateCheck *currentCheck() const { return m_current; }
    bool isRunning() const { return m_running; }

signals:
    // Every check was handled, or one ended in a state other than 0 and -1.
    void finished();

private slots:
    void checkHandled(UpdateCheck *check);

private:
    void startNext();

    QString m_version;
    QString m_upgradeUrl;
    QStringList m_pending;
    UpdateCheck *m_current = nullptr;
    bool m_running = false;
};
