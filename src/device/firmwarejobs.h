#pragma once
// The firmware jobs of one owner, one flashing at a time: each job runs on a
// thread of its own, which ends with the job; the next job starts then. At
// quit the jobs that have not started are dropped and a running one is let
// finish, so that no device is left half-written.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class CupdateFirmware;
class QThread;

class FirmwareJobs : public QObject
{
    Q_OBJECT
public:
    explicit FirmwareJobs(QObject *parent = nullptr);
    ~FirmwareJobs() override;

    // Queues a job for the image; prepare sees the job before its thread
    // starts. After shutdown, or once the application quits, a job is not
    // started: the pages get "updatefailed".
    using Prepare = std::function<void(CupdateFirmware &job)>;
    void start(const QString &imagePath, int flag, const Prepare &prepare = Prepare());

    // Jobs queued or running.
    int count() const { return m_waiting.size() + (m_running.thread ? 1 : 0); }
    // The running job's thread, or null.
    QThread *runningThread() const { return m_running.thread; }

    // Drops the jobs that have not started, each with "updatefailed", and
    // waits for the running one.
    void shutdown();

private:
    struct Job
    {
        quint64 id = 0;
        QThread *thread = nullptr;
        CupdateFirmware *job = nullptr;
    };

    void startNext();
    void ended(quint64 id);
    static void release(const Job &job);

    QList<Job> m_waiting;
    Job m_running;
    quint64 m_lastId = 0;
    bool m_shutDown = false;
};
