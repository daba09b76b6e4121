#pragma once
// The firmware jobs of one owner, one flashing at a time: each job runs on a
// thread of its own, which ends with the job; the next job starts then. A
// job that waits is only its image path until its turn: its thread and its
// device data handler (with the image record) are made when it starts. At
// most maxWaiting jobs wait; more are refused. At quit the jobs that have
// not started are dropped and a running one is let finish, so that no
// device is left half-written.
#include "device/devicetable.h"

#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class CupdateFirmware;
class QThread;

class FirmwareJobs : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxWaiting = 64;

    explicit FirmwareJobs(QObject *parent = nullptr);
    ~FirmwareJobs() override;

    // Queues a job that flashes the image onto device (the one listed first
    // when the job was asked for: a device listed first only when the job's
    // turn comes is never flashed by it); prepare sees the job before its
    // thread starts, ended is called on this object's thread once the job is
    // over: run, dropped or refused. A job is refused (the pages get
    // "updatefailed", and the log says why) after shutdown, once the
    // application quits, and while maxWaiting jobs wait.
    using Prepare = std::function<void(CupdateFirmware &job)>;
    using Ended = std::function<void()>;
    void start(const QString &imagePath, int flag, const ListedDevice &device, const Prepare &prepare = Prepare(),
               const Ended &ended = Ended());

    // Jobs queued or running.
    int count() const { return m_waiting.size() + (m_running.thread ? 1 : 0); }
    // The running job's thread, or null.
    QThread *runningThread() const { return m_running.thread; }

    // Drops the jobs that have not started, each with "updatefailed", and
    // waits for the running one.
    void shutdown();

private:
    struct Request
    {
        QString imagePath;
        int flag = 0;
        ListedDevice device;
        Prepare prepare;
        Ended ended;
    };
    struct Job
    {
        quint64 id = 0;
        QThread *thread = nullptr;
        CupdateFirmware *job = nullptr;
        Ended ended;
    };

    void startNext();
    void ended(quint64 id);
    static void release(const Job &job);
    static void refuse(const Request &request, const QString &why);

    QQueue<Request> m_waiting;
    Job m_running;
    quint64 m_lastId = 0;
    bool m_shutDown = false;
};
