#include "device/firmwarejobs.h"

#include "core/appglobals.h"
#include "device/cupdatefirmware.h"

#include <QThread>

FirmwareJobs::FirmwareJobs(QObject *parent) : QObject(parent) {}

FirmwareJobs::~FirmwareJobs()
{
    shutdown();
}

void FirmwareJobs::start(const QString &imagePath, int flag, const Prepare &prepare)
{
    if (m_shutDown || appQuitting()) {
        CupdateFirmware::report(QStringLiteral("updatefailed"));
        return;
    }
    Job job;
    job.id = ++m_lastId;
    job.thread = new QThread;
    job.job = new CupdateFirmware(job.thread, imagePath, flag);
    if (prepare)
        prepare(*job.job);
    // Queued to this object's thread; the id tells a late signal of a job
    // that shutdown already released.
    const quint64 id = job.id;
    connect(job.thread, &QThread::finished, this, [this, id] { ended(id); });
    m_waiting.append(job);
    startNext();
}

void FirmwareJobs::startNext()
{
    if (m_running.thread || m_waiting.isEmpty())
        return;
    if (m_shutDown || appQuitting()) {
        shutdown();
        return;
    }
    m_running = m_waiting.takeFirst();
    m_running.thread->start(QThread::InheritPriority);
}

void FirmwareJobs::ended(quint64 id)
{
    if (!m_running.thread || m_running.id != id)
        return;
    release(m_running);
    m_running = Job();
    startNext();
}

// The thread has ended or never started: nothing runs on it any more.
void FirmwareJobs::release(const Job &job)
{
    job.thread->wait();
    delete job.job;
    delete job.thread;
}

void FirmwareJobs::shutdown()
{
    m_shutDown = true;
    const QList<Job> waiting = m_waiting;
    m_waiting.clear();
    for (const Job &job : waiting) {
        CupdateFirmware::report(QStringLiteral("updatefailed"));
        release(job);
    }
    if (m_running.thread) {
        release(m_running);
        m_running = Job();
    }
}
