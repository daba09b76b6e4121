#include "wrapfiledownload.h"

#include "core/appglobals.h"
#include "update/commonfiledownloader.h"
#include "update/updatehooks.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QThread>

namespace {

struct Waiter
{
    QPointer<wrapFileDownload> job;
    int kind;
    QString url;
    QString dir;
};

// A download in progress, by output file: what it fetches and who waits.
struct Running
{
    QString url;
    bool firmware = false;
    QList<Waiter> waiters;
};

// Jobs live on the GUI thread: so does this table.
QHash<QString, Running> &runningDownloads()
{
    static QHash<QString, Running> table;
    return table;
}

} // namespace

wrapFileDownload::wrapFileDownload(QObject *parent)
    : QObject(parent)
{
}

wrapFileDownload::~wrapFileDownload()
{
    // Nothing of a download may outlive the job at exit: stop both threads
    // and wait, so no downloader writes files or reads globals after this.
    // An unpacking in progress stops at its next entry.
    for (QThread *thread : {m_fileThread, m_binThread}) {
        if (thread) {
            thread->requestInterruption();
            thread->quit();
        }
    }
    if (m_fileDownloader)
        m_fileDownloader->deleteLater();
    if (m_binDownloader)
        m_binDownloader->deleteLater();
    for (QThread *thread : {m_fileThread, m_binThread}) {
        if (thread)
            thread->wait();
    }
    // Jobs waiting for one of these downloads are not left waiting.
    for (const QString &key : {m_fileKey, m_binKey}) {
        if (!key.isEmpty())
            handOver(key, false);
    }
}

void wrapFileDownload::setCallback(const DownloadCallback &callback)
{
    m_callback = callback;
}

void wrapFileDownload::downloadFile(const QString &url, const QString &relativePath)
{
    m_url = url;
    m_relativePath = relativePath;
    begin(Kind::File, url, relativePath);
}

void wrapFileDownload::downloadBin(const QString &url, const QString &dir)
{
    begin(Kind::Bin, url, dir);
}

// Two downloaders writing one file spoil each other: while one runs, a second
// job for the same file waits for it.
void wrapFileDownload::begin(Kind kind, const QString &url, const QString &dir)
{
    const QString path = commonFileDownloader::outputPathOf(url, dir);
    const QString key = path.isEmpty() ? QString() : QDir::cleanPath(path);
    if (!key.isEmpty()) {
        auto it = runningDownloads().find(key);
        if (it != runningDownloads().end()) {
            it->waiters.append(Waiter{this, int(kind), url, dir});
            (kind == Kind::File ? m_fileWaiting : m_binWaiting) = true;
            return;
        }
        Running running;
        running.url = url;
        running.firmware = kind == Kind::Bin;
        runningDownloads().insert(key, running);
    }
    (kind == Kind::File ? m_fileKey : m_binKey) = key;
    startPair(kind, url, dir);
}

// A new thread that deletes itself when finished, a downloader on it whose
// end signals reach the kind's slots, and the thread started.
void wrapFileDownload::startPair(Kind kind, const QString &url, const QString &dir)
{
    QThread *&thread = kind == Kind::File ? m_fileThread : m_binThread;
    commonFileDownloader *&downloader = kind == Kind::File ? m_fileDownloader : m_binDownloader;
    thread = new QThread;
    connect(thread, SIGNAL(finished()), thread, SLOT(deleteLater()));
    downloader = new commonFileDownloader(thread, url, dir);
    if (kind == Kind::File) {
        connect(downloader, SIGNAL(downLoadFinished()), this, SLOT(on_downloadfileFinished()));
        connect(downloader, SIGNAL(downLoadFailed()), this, SLOT(on_downloadfileFaild()));
    } else {
        connect(downloader, SIGNAL(downLoadFinished()), this, SLOT(on_downloadbinfileFinished()));
        connect(downloader, SIGNAL(downLoadFailed()), this, SLOT(on_downloadbinfileFaild()));
    }
    thread->start(QThread::InheritPriority);
}

// Schedules the downloader for deletion and asks its thread to quit (the
// thread deletes itself once finished); both are forgotten.
void wrapFileDownload::endPair(Kind kind)
{
    QThread *&thread = kind == Kind::File ? m_fileThread : m_binThread;
    commonFileDownloader *&downloader = kind == Kind::File ? m_fileDownloader : m_binDownloader;
    if (downloader) {
        downloader->deleteLater();
        downloader = nullptr;
    }
    if (thread) {
        thread->quit();
        thread = nullptr;
    }
}

// The page's answer for a download of this job that ended. A firmware job
// that shared another firmware job's download leaves the flashing and the
// page event to that one.
void wrapFileDownload::answer(Kind kind, bool ok, bool sharedWithFirmware)
{
    if (kind == Kind::File) {
        if (m_callback) {
            if (ok)
                m_callback(true, appDirPrefix() + m_relativePath + commonFileDownloader::fileNameOf(m_url));
            else
                m_callback(false, QStringLiteral("downloadFaild"));
        }
        return;
    }
    if (ok) {
        if (m_callback && !sharedWithFirmware)
            emit signal_downBinFinish();
        return;
    }
    // A failed firmware download tells the page, which otherwise would wait
    // for "updating" forever.
    if (m_callback)
        m_callback(false, QStringLiteral("downloadFaild"));
    if (updateHooks().sendUpdateFirmware && !sharedWithFirmware)
        updateHooks().sendUpdateFirmware(QStringLiteral("updatefailed"));
}

void wrapFileDownload::ended(Kind kind, bool ok, bool sharedWithFirmware)
{
    answer(kind, ok, sharedWithFirmware);
    endPair(kind);
    (kind == Kind::File ? m_fileWaiting : m_binWaiting) = false;
    const QString key = kind == Kind::File ? m_fileKey : m_binKey;
    (kind == Kind::File ? m_fileKey : m_binKey).clear();
    if (!key.isEmpty())
        handOver(key, ok);
}

// The download of key has ended: jobs that waited for the same address take
// its answer; jobs for another address into the same file start in turn.
void wrapFileDownload::handOver(const QString &key, bool ok)
{
    const Running running = runningDownloads().take(key);
    QList<Waiter> later;
    for (const Waiter &w : running.waiters) {
        if (!w.job)
            continue;
        if (w.url == running.url)
            w.job->ended(Kind(w.kind), ok, running.firmware);
        else
            later.append(w);
    }
    for (const Waiter &w : later) {
        if (!w.job)
            continue;
        (Kind(w.kind) == Kind::File ? w.job->m_fileWaiting : w.job->m_binWaiting) = false;
        w.job->begin(Kind(w.kind), w.url, w.dir);
    }
}

void wrapFileDownload::on_downloadfileFinished()
{
    ended(Kind::File, true);
}

void wrapFileDownload::on_downloadfileFaild()
{
    ended(Kind::File, false);
}

void wrapFileDownload::on_downloadbinfileFinished()
{
    ended(Kind::Bin, true);
}

void wrapFileDownload::on_downloadbinfileFaild()
{
    ended(Kind::Bin, false);
}
