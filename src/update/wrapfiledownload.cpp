#include "wrapfiledownload.h"

#include "core/appglobals.h"
#include "update/commonfiledownloader.h"
#include "update/updatehooks.h"

#include <QThread>

wrapFileDownload::wrapFileDownload(QObject *parent)
    : QObject(parent)
{
}

wrapFileDownload::~wrapFileDownload()
{
    // Nothing of a download may outlive the job at exit: stop both threads
    // and wait, so no downloader writes files or reads globals after this.
    for (QThread *thread : {m_fileThread, m_binThread}) {
        if (thread)
            thread->quit();
    }
    if (m_fileDownloader)
        m_fileDownloader->deleteLater();
    if (m_binDownloader)
        m_binDownloader->deleteLater();
    for (QThread *thread : {m_fileThread, m_binThread}) {
        if (thread)
            thread->wait();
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
    startPair(url, relativePath, m_fileThread, m_fileDownloader, SLOT(on_downloadfileFinished()), SLOT(on_downloadfileFaild()));
}

void wrapFileDownload::downloadBin(const QString &url, const QString &dir)
{
    startPair(url, dir, m_binThread, m_binDownloader, SLOT(on_downloadbinfileFinished()), SLOT(on_downloadbinfileFaild()));
}

// A new thread that deletes itself when finished, a downloader on it whose
// end signals reach the two slots, and the thread started.
void wrapFileDownload::startPair(const QString &url, const QString &dir, QThread *&thread,
                                 commonFileDownloader *&downloader, const char *finishedSlot, const char *failedSlot)
{
    thread = new QThread;
    connect(thread, SIGNAL(finished()), thread, SLOT(deleteLater()));
    downloader = new commonFileDownloader(thread, url, dir);
    connect(downloader, SIGNAL(downLoadFinished()), this, finishedSlot);
    connect(downloader, SIGNAL(downLoadFailed()), this, failedSlot);
    thread->start(QThread::InheritPriority);
}

namespace {

// Schedules the downloader for deletion and asks its thread to quit (the
// thread deletes itself once finished); both are forgotten.
void endPair(QThread *&thread, commonFileDownloader *&downloader)
{
    if (downloader) {
        downloader->deleteLater();
        downloader = nullptr;
    }
    if (thread) {
        thread->quit();
        thread = nullptr;
    }
}

} // namespace

void wrapFileDownload::endFilePair()
{
    endPair(m_fileThread, m_fileDownloader);
}

void wrapFileDownload::endBinPair()
{
    endPair(m_binThread, m_binDownloader);
}

void wrapFileDownload::on_downloadfileFinished()
{
    if (m_callback)
        m_callback(true, appDirPrefix() + m_relativePath + commonFileDownloader::fileNameOf(m_url));
    endFilePair();
}

void wrapFileDownload::on_downloadfileFaild()
{
    if (m_callback)
        m_callback(false, QStringLiteral("downloadFaild"));
    endFilePair();
}

void wrapFileDownload::on_downloadbinfileFinished()
{
    if (m_callback)
        emit signal_downBinFinish();
    endBinPair();
}

// A failed firmware download ends its own pair and tells the page, which
// otherwise would wait for "updating" forever.
void wrapFileDownload::on_downloadbinfileFaild()
{
    if (m_callback)
        m_callback(false, QStringLiteral("downloadFaild"));
    if (updateHooks().sendUpdateFirmware)
        updateHooks().sendUpdateFirmware(QStringLiteral("updatefailed"));
    endBinPair();
}
