#include "commonfiledownloader.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "update/updatepackage.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <cstdlib>

namespace {

// True when path, once "." and ".." are resolved, lies below folder.
bool isInside(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(folder);
    const QString clean = QDir::cleanPath(path);
    return !base.isEmpty() && clean.startsWith(base + QLatin1Char('/')) && clean.length() > base.length() + 1;
}

} // namespace

QString commonFileDownloader::fileNameOf(const QString &url)
{
    static const QRegularExpression pattern(QStringLiteral("/([^/\\?]+)(\\?|$)"));
    const QRegularExpressionMatch match = pattern.match(url);
    return match.hasMatch() ? match.captured(1) : QString();
}

// A hidden file beside the output file stands for "not finished yet"; it
// survives a restart of the client as the partial file does.
QString commonFileDownloader::partialMarkerOf(const QString &path)
{
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".partial");
}

bool commonFileDownloader::isPartialDownload(const QString &path)
{
    return QFileInfo::exists(partialMarkerOf(path));
}

void commonFileDownloader::setPartialMarker(bool on)
{
    const QString marker = partialMarkerOf(m_out.fileName());
    if (!on) {
        QFile::remove(marker);
        return;
    }
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly))
        APP_LOG(QStringLiteral("Update Error: Could not mark '%1' as partial").arg(m_out.fileName()));
}

commonFileDownloader::commonFileDownloader(QThread *thread, const QString &url, const QString &dir, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_dir(dir)
{
    moveToThread(thread);
    m_manager.moveToThread(thread);
    connect(thread, SIGNAL(started()), this, SLOT(start()));
    prepareOutput();
}

commonFileDownloader::~commonFileDownloader()
{
    delete m_reply;
}

qint32 commonFileDownloader::resumeOffset()
{
    QMutexLocker lock(&m_mutex);
    return m_already;
}

void commonFileDownloader::prepareOutput()
{
    QString name = fileNameOf(m_url);
    if (name.isEmpty())
        name = QStringLiteral("file-%1").arg(std::rand());
    const QString prefix = appDirPrefix();
    const QString folder = prefix + m_dir;
    const QString path = folder + name;
    m_out.setFileName(path);

    // The folder comes from a page and the name from an address: neither may
    // place the file anywhere but below the application folder.
    const QString cleanFolder = QDir::cleanPath(folder);
    if (!isInside(prefix, path) || name == QLatin1String(".") || name == QLatin1String("..")
        || (cleanFolder != QDir::cleanPath(prefix) && !isInside(prefix, folder))) {
        m_refused = true;
        APP_LOG(QStringLiteral("Update Error: refused output file '%1' outside the application folder").arg(path));
        return;
    }

    QDir dirOf(folder);
    if (!dirOf.exists())
        QDir().mkdir(folder);
    setPartialMarker(true);

    const QFileInfo info(path);
    if (!info.exists())
        return;
    const qint64 size = info.size();
    qint32 offset = 0;
    if (size >= 2147483647) {
        offset = 0;
    } else if (size % BlockSize == 0) {
        offset = static_cast<qint32>(size);
    } else if (size > BlockSize) {
        const qint64 kept = size - size % BlockSize;
        QFile file(path);
        if (file.open(QIODevice::ReadWrite) && file.resize(kept))
            offset = static_cast<qint32>(kept);
    }
    {
        QMutexLocker lock(&m_mutex);
        m_already = offset;
    }
    if (offset == 0)
        QFile::remove(path);
}

void commonFileDownloader::start()
{
    sendRequest();
}

void commonFileDownloader::sendRequest()
{
    if (m_refused) {
        emit downLoadFailed();
        return;
    }
    QNetworkRequest request(QUrl(m_url, QUrl::TolerantMode));
    request.setRawHeader("Range", "bytes=" + QByteArray::number(m_already) + "-");
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    if (m_reply)
        m_reply->deleteLater();
    m_replyStarted = false;
    m_replyBytes = 0;
    m_reply = m_manager.get(request);
    connect(m_reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(partFinished(qint64, qint64)));
    connect(m_reply, SIGNAL(error(QNetworkReply::NetworkError)), this, SLOT(partFailed(QNetworkReply::NetworkError)));
    // A body of unknown length is complete only when the reply has finished.
    connect(m_reply, &QNetworkReply::finished, this, &commonFileDownloader::replyFinished);
}

void commonFileDownloader::endReply()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

// Appends what the reply holds to the output file; false when the file
// cannot be opened (the download has then failed).
bool commonFileDownloader::appendAvailable()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!m_replyStarted) {
        m_replyStarted = true;
        // A server that ignores "Range" sends the whole file: start it again
        // rather than append it behind the part already on disk.
        if (status == 200 && resumeOffset() > 0) {
            m_out.close();
            if (m_out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                QMutexLocker lock(&m_mutex);
                m_already = 0;
            }
        }
    }
    if (!m_out.isOpen() && !m_out.open(QIODevice::Append)) {
        APP_LOG(QStringLiteral("Update Error: Could not open output file '%1' for appending").arg(m_out.fileName()));
        endReply();
        fail();
        return false;
    }
    const QByteArray data = m_reply->readAll();
    // The body of a 416 answer is an error text, never part of the file.
    if (!data.isEmpty() && status != 416) {
        m_out.write(data);
        m_replyBytes += data.size();
        QMutexLocker lock(&m_mutex);
        m_already += data.size();
    }
    return true;
}

void commonFileDownloader::partFinished(qint64 got, qint64 total)
{
    if (!m_reply)
        return;
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttribute.isValid()) {
        const int status = statusAttribute.toInt();
        if (status != 200 && status != 206 && status != 416) {
            APP_LOG(QStringLiteral("Update Error:Bad HTTP status received in partFinished():%1").arg(status));
            endReply();
            fail();
            return;
        }
    }
    APP_LOG(QStringLiteral("Update Info:part %1 of %2").arg(got).arg(total));
    emit finishPart(got, total);
    if (!appendAvailable())
        return;
    if (total >= 0 && got >= total)
        complete();
}

void commonFileDownloader::replyFinished()
{
    if (!m_reply || m_reply->error() != QNetworkReply::NoError)
        return;
    if (!appendAvailable())
        return;
    // A connection that ends before the announced length is a broken
    // transfer, even when the network layer reports no error.
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && m_replyBytes < announced) {
        partFailed(QNetworkReply::RemoteHostClosedError);
        return;
    }
    complete();
}

void commonFileDownloader::complete()
{
    endReply();
    m_out.close();
    unpack();
}

void commonFileDownloader::partFailed(QNetworkReply::NetworkError code)
{
    if (!m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // What arrived before a broken connection is still part of the file:
    // keep it, so the next attempt resumes behind it.
    if ((status == 200 || status == 206) && m_reply->bytesAvailable() > 0 && !appendAvailable())
        return;
    endReply();
    if (status == 416) {
        m_out.close();
        unpack();
        return;
    }
    m_out.close();
    APP_LOG(QStringLiteral("Update Error: failed to download part starting from %1, error %2")
                .arg(m_already)
                .arg(static_cast<int>(code)));
    emit downLoadFailed();
}

void commonFileDownloader::unpack()
{
    const QString path = m_out.fileName();
    APP_LOG(path);
    if (unpackDownloadedPackage(path, appDirPrefix())) {
        setPartialMarker(false);
        emit downLoadFinished();
    } else {
        fail();
    }
}

void commonFileDownloader::fail()
{
    m_out.close();
    if (QFile::exists(m_out.fileName()))
        QFile::remove(m_out.fileName());
    if (!m_refused)
        setPartialMarker(false);
    emit downLoadFailed();
}
