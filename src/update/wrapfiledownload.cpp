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
    m_fileThread = new QThread;
    connect(m_fileThread, SIGNAL(finished()), m_fileThread, SLOT(deleteLater()));
    m_fileDownloader = new commonFileDownloader(m_fileThread, url, relativePath);
    connect(m_fileDownloader, SIGNAL(downLoadFinished()), this, SLOT(on_downloadfileFinished()));
    connect(m_fileDownloader, SIGNAL(downLoadFailed()), this, SLOT(on_downloadfileFaild()));
    m_fileThread->start(QThread::InheritPriority);
}

void wrapFileDownload::downloadBin(const QString &url, const QString &dir)
{
    m_binThread = new QThread;
    connect(m_binThread, SIGNAL(finished()), m_binThread, SLOT(deleteLater()));
    m_binDownloader = new commonFileDownloader(m_binThread, url, dir);
    connect(m_binDownloader, SIGNAL(downLoadFinished()), this, SLOT(on_downloadbinfileFinished()));
    connect(m_binDownloader, SIGNAL(downLoadFailed()), this, SLOT(on_downloadbinfileFaild()));
    m_binThread->start(QThread::InheritPriority);
}

void wrapFileDownload::endFilePair()
{
    if (m_fileDownloader) {
        m_fileDownloader->deleteLater();
        m_fileDownloader = nullptr;
    }
    if (m_fileThread) {
        m_fileThread->quit();
        m_fileThread = nullptr;
    }
}

void wrapFileDownload::endBinPair()
{
    if (m_binDownloader) {
        m_binDownloader->deleteLater();
        m_binDownloader = nullptr;
    }
    if (m_binThread) {
        m_binThread->quit();
        m_binThread = nullptr;
    }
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
