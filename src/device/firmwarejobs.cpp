/*
 * Runs firmware jobs one after another: start queues a request, startNext gives it a thread, and
 * that thread's finished signal leads to ended, which frees the job and starts the next. There is
 * no lock around the queue or the running job, so the public calls belong on this object's thread.
 */
#include "device/firmwarejobs.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "device/cupdatefirmware.h"

#include <QThread>

FirmwareJobs::FirmwareJobs(QObject *parent) : QObject(parent) {}

FirmwareJobs::~FirmwareJobs()
{
    shutdown();
}

void FirmwareJobs::start(const QString &imagePath, int flag, const ListedDevice &device, const Prepare &prepare,
                         const Ended &ended)
{
    const Request request{imagePath, flag, device, prepare, ended};
    if (m_shutDown || appQuitting()) {
        refuse(request, QStringLiteral("the application is quitting"));
        return;
    }
    if (m_waiting.size() >= maxWaiting) {
        refuse(request, QStringLiteral("%1 jobs are waiting already").arg(maxWaiting));
        return;
    }
    m_waiting.enqueue(request);
    startNext();
}

void FirmwareJobs::refuse(const Request &request, const QString &why)
{
    APP_LOG(QStringLiteral("Application Error: firmware image '%1' is not flashed: %2")
                .arg(applog::excerpt(request.imagePath), why));
    CupdateFirmware::report(QStringLiteral("updatefailed"));
    if (request.ended)
        request.ended();
}

void FirmwareJobs::startNext()
{
    // Finding a job still running is normal here: ended calls again once it is over.
    if (m_running.thread || m_waiting.isEmpty())
        return;
    if (m_shutDown || appQuitting()) {
        shutdown();
        return;
    }
    const Request next = m_waiting.dequeue();
    Job job;
    job.id = ++m_lastId;
    job.thread = new QThread;
    job.job = new CupdateFirmware(job.thread, next.imagePath, next.flag, next.device);
    job.ended = next.ended;
    if (next.prepare)
        next.prepare(*job.job);
    // Queued to this object's thread; the id tells a late signal of a job
    // that shutdown already released.
    const quint64 id = job.id;
    connect(job.thread, &QThread::finished, this, [this, id] { ended(id); });
    m_running = job;
    m_running.thread->start(QThread::InheritPriority);
}

void FirmwareJobs::ended(quint64 id)
{
    if (!m_running.thread || m_running.id != id)
        return;
    const Job done = m_running;
    // Cleared before release, because the job's callback may call start, which must find the place
    // free.
    m_running = Job();
    release(done);
    startNext();
}

// The thread has ended: nothing runs on it any more.
void FirmwareJobs::release(const Job &job)
{
    // The finished signal comes shortly before the thread has really ended, and a running QThread
    // must not be deleted. From shutdown, this is where the running job is let finish.
    job.thread->wait();
    delete job.job;
    delete job.thread;
    if (job.ended)
        job.ended();
}

void FirmwareJobs::shutdown()
{
    // Set before any callback runs, so a start made from one is refused and cannot refill the
    // queue being emptied.
    m_shutDown = true;
    while (!m_waiting.isEmpty()) {
        const Request dropped = m_waiting.dequeue();
        CupdateFirmware::report(QStringLiteral("updatefailed"));
        if (dropped.ended)
            dropped.ended();
    }
    if (m_running.thread) {
        const Job running = m_running;
        // With the running job cleared, its finished signal, if delivered later, no longer matches
        // in ended and is ignored.
        m_running = Job();
        release(running);
    }
}
