#include "commonfiledownloader.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "core/clientfiles.h"
#include "core/filenames.h"
#include "update/updatepackage.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kReadBufferSize = 1 << 20;

std::atomic<qint64> g_sizeLimit{kPackageSizeLimit};
std::atomic<int> g_stallLimitMs{60000};
std::atomic<qint64> g_lowSpeedBytesPerSecond{1024};
std::atomic<int> g_lowSpeedWindowMs{60000};

// True when path, once "." and ".." are resolved, lies below folder.
bool isInside(const QString &folder, const QString &path)
{
    const QString base = QDir::cleanPath(folder);
    const QString clean = QDir::cleanPath(path);
    return !base.isEmpty() && clean.startsWith(base + QLatin1Char('/')) && clean.length() > base.length() + 1;
}

// A link, or a second name (hard link) of another file, planted where the
// download goes would have the download write through it into that file.
bool isPlantedLink(const struct stat &st)
{
    return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink != 1);
}

// True when a folder the system passes through from prefix to prefix + dir
// is a link: one planted there would take the download out of the folder,
// also when a ".." after it seems to climb back. Each name is looked up as
// the system walks it; prefix itself is taken as it is.
bool linkOnTheWay(const QString &prefix, const QString &dir)
{
    QString walked = prefix;
    for (const QString &segment : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!walked.endsWith(QLatin1Char('/')))
            walked += QLatin1Char('/');
        walked += segment;
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(walked).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

enum class Opened { Ok, PlantedLink, Failed };

// Opens the plain file at path (flags as for open(2)) without following a
// link or waiting on a pipe.
Opened openPlainFile(const QString &path, int flags, int *fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (*fd < 0)
        return errno == ELOOP ? Opened::PlantedLink : Opened::Failed;
    struct stat st;
    const bool plain = ::fstat(*fd, &st) == 0 && S_ISREG(st.st_mode);
    if (plain && !isPlantedLink(st))
        return Opened::Ok;
    ::close(*fd);
    *fd = -1;
    return plain ? Opened::PlantedLink : Opened::Failed;
}

QString plantedLinkText(const QString &path)
{
    return QStringLiteral("Update Error: output file '%1' is a link or a second name of another file, refused")
        .arg(applog::excerpt(path));
}

} // namespace

QString commonFileDownloader::fileNameOf(const QString &url)
{
    static const QRegularExpression pattern(QStringLiteral("/([^/\\?]+)(\\?|$)"));
    const QRegularExpressionMatch match = pattern.match(url);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString commonFileDownloader::outputPathOf(const QString &url, const QString &dir)
{
    const QString name = fileNameOf(url);
    return name.isEmpty() ? QString() : appDirPrefix() + dir + name;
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

bool commonFileDownloader::setPartialMarker(bool on)
{
    const QString marker = partialMarkerOf(m_outPath);
    if (!on)
        return QFile::remove(marker);
    // Made, not truncated, and never through a link planted in its place.
    int fd = -1;
    const Opened opened = openPlainFile(marker, O_WRONLY | O_CREAT, &fd);
    if (opened == Opened::Ok) {
        ::close(fd);
        return true;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    APP_LOG(QStringLiteral("Update Error: Could not mark '%1' as partial: %2").arg(applog::excerpt(m_outPath), reason));
    return false;
}

commonFileDownloader::commonFileDownloader(QThread *thread, const QString &url, const QString &dir, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_dir(dir)
    , m_stallTimer(new QTimer(this))
    , m_speedTimer(new QTimer(this))
{
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, &commonFileDownloader::stalled);
    connect(m_speedTimer, &QTimer::timeout, this, &commonFileDownloader::checkSpeed);
    moveToThread(thread);
    m_manager.moveToThread(thread);
    connect(thread, SIGNAL(started()), this, SLOT(start()));
    prepareOutput();
}

commonFileDownloader::~commonFileDownloader()
{
    delete m_reply;
}

qint64 commonFileDownloader::sizeLimit()
{
    return g_sizeLimit.load();
}

void commonFileDownloader::setSizeLimit(qint64 bytes)
{
    g_sizeLimit.store(bytes);
}

int commonFileDownloader::stallLimitMs()
{
    return g_stallLimitMs.load();
}

void commonFileDownloader::setStallLimitMs(int ms)
{
    g_stallLimitMs.store(ms);
}

void commonFileDownloader::setLowSpeedLimit(qint64 bytesPerSecond, int windowMs)
{
    g_lowSpeedBytesPerSecond.store(bytesPerSecond);
    g_lowSpeedWindowMs.store(windowMs);
}

qint64 commonFileDownloader::resumeOffset()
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
    m_outPath = path;

    // The folder comes from a page and the name from an address: neither may
    // place the file anywhere but below the application folder, under a name
    // the file system takes as it stands, nor over one of the client's files.
    const QString cleanFolder = QDir::cleanPath(folder);
    if (!isInside(prefix, path) || !isPlainName(name) || !reachesTheSystemWhole(m_dir)
        || (cleanFolder != QDir::cleanPath(prefix) && !isInside(prefix, folder))) {
        m_refused = true;
        APP_LOG(QStringLiteral("Update Error: refused output file '%1' outside the application folder").arg(applog::excerpt(path)));
        return;
    }
    if (isClientOwnFile(path)) {
        m_refused = true;
        APP_LOG(QStringLiteral("Update Error: refused output file '%1', one of the client's own files").arg(applog::excerpt(path)));
        return;
    }
    if (linkOnTheWay(prefix, m_dir)) {
        m_refused = true;
        APP_LOG(QStringLiteral("Update Error: refused output file '%1', a link on the way").arg(applog::excerpt(path)));
        return;
    }

    QDir dirOf(folder);
    if (!dirOf.exists())
        QDir().mkdir(folder);

    struct stat st;
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    if (exists && isPlantedLink(st)) {
        m_refused = true;
        APP_LOG(plantedLinkText(path));
        return;
    }
    // Without its mark, a file cut off would pass for a finished one.
    if (!setPartialMarker(true)) {
        m_refused = true;
        return;
    }
    if (!exists)
        return;
    const qint64 size = st.st_size;
    qint64 offset = 0;
    if (size >= sizeLimit()) {
        offset = 0; // no package is that long: start again
    } else if (size % BlockSize == 0) {
        offset = size;
    } else if (size > BlockSize) {
        const qint64 kept = size - size % BlockSize;
        int fd = -1;
        if (openPlainFile(path, O_WRONLY, &fd) == Opened::Ok) {
            if (::ftruncate(fd, kept) == 0)
                offset = kept;
            ::close(fd);
        }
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
    request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset()) + "-");
    // A range counts bytes of the file itself: an encoded body would make
    // every resumed part unusable.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    if (m_reply)
        m_reply->deleteLater();
    m_headersChecked = false;
    m_replyBytes = 0;
    m_reply = m_manager.get(request);
    // What the network side holds for us stays small; the rest waits in the
    // connection until it is read.
    m_reply->setReadBufferSize(kReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &commonFileDownloader::replyHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &commonFileDownloader::replyReadable);
    connect(m_reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(partFinished(qint64, qint64)));
    connect(m_reply, SIGNAL(error(QNetworkReply::NetworkError)), this, SLOT(partFailed(QNetworkReply::NetworkError)));
    // A body of unknown length is complete only when the reply has finished.
    connect(m_reply, &QNetworkReply::finished, this, &commonFileDownloader::replyFinished);
    m_stallTimer->start(stallLimitMs());
    m_windowBytes = 0;
    m_speedTimer->start(g_lowSpeedWindowMs.load());
}

void commonFileDownloader::endReply()
{
    m_stallTimer->stop();
    m_speedTimer->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

// False (and the download failed) when the reply's status is not one that
// carries the file or the end of it.
bool commonFileDownloader::statusAcceptable()
{
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return true;
    const int status = statusAttribute.toInt();
    if (status == 200 || status == 206 || status == 416)
        return true;
    APP_LOG(QStringLiteral("Update Error:Bad HTTP status received in partFinished():%1").arg(status));
    endReply();
    fail();
    return false;
}

// Checks once per reply what its headers say about the body to come; false
// when the download has ended over it.
bool commonFileDownloader::checkHeaders()
{
    if (m_headersChecked)
        return true;
    const QVariant statusAttribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return true; // not yet known
    m_headersChecked = true;
    const int status = statusAttribute.toInt();
    if (status != 200 && status != 206)
        return true;

    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        APP_LOG(QStringLiteral("Update Error: server sent an encoded body (%1), refused").arg(applog::excerpt(QString::fromLatin1(encoding))));
        endReply();
        brokenReply(QNetworkReply::ProtocolFailure);
        return false;
    }

    bool knownLength = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&knownLength);
    qint64 announced = -1;
    if (status == 200) {
        // A server that ignores "Range" sends the whole file: start it again
        // rather than append it behind the part already on disk.
        if (resumeOffset() > 0 && openOutput() && m_out.resize(0)) {
            QMutexLocker lock(&m_mutex);
            m_already = 0;
        }
        if (knownLength)
            announced = length;
    } else {
        // "bytes first-last/total": the part must start where the file ends.
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range").trimmed()));
        // Without one the part's start is unknown: appended, it would spoil
        // the part on disk, which stays for a later attempt instead.
        if (!m.hasMatch()) {
            APP_LOG(QStringLiteral("Update Error: server sent a part with no usable Content-Range, asked for the part from %1")
                        .arg(resumeOffset()));
            endReply();
            brokenReply(QNetworkReply::ProtocolFailure);
            return false;
        }
        const qint64 first = m.captured(1).toLongLong();
        if (first != resumeOffset()) {
            APP_LOG(QStringLiteral("Update Error: server sent the part from %1, asked for the part from %2")
                        .arg(first)
                        .arg(resumeOffset()));
            endReply();
            brokenReply(QNetworkReply::ProtocolFailure);
            return false;
        }
        if (m.captured(3) != QLatin1String("*"))
            announced = m.captured(3).toLongLong();
        if (announced < 0 && knownLength)
            announced = resumeOffset() + length;
    }
    if (announced >= sizeLimit()) {
        refuse(QStringLiteral("Update Error: download of %1 bytes reaches the package limit, refused").arg(announced));
        return false;
    }
    return true;
}

void commonFileDownloader::refuse(const QString &why)
{
    APP_LOG(why);
    endReply();
    fail();
}

void commonFileDownloader::replyHeaders()
{
    if (!m_reply)
        return;
    m_stallTimer->start(stallLimitMs());
    checkHeaders();
}

void commonFileDownloader::replyReadable()
{
    if (!m_reply)
        return;
    m_stallTimer->start(stallLimitMs());
    if (statusAcceptable() && checkHeaders())
        appendAvailable();
}

// Appends what the reply holds to the output file; false when the download
// has ended over it (file cannot be written, or the size limit is reached).
bool commonFileDownloader::appendAvailable()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!openOutput()) {
        APP_LOG(QStringLiteral("Update Error: Could not open output file '%1' for appending").arg(applog::excerpt(m_outPath)));
        endReply();
        fail();
        return false;
    }
    const QByteArray data = m_reply->readAll();
    // The body of a 416 answer is an error text, never part of the file.
    if (data.isEmpty() || status == 416)
        return true;
    // A write that fails (a full disk) breaks the transfer off as a lost
    // connection does: what is on disk stays for the next attempt. A short
    // write gives no reason; the rest, tried once more, does.
    qint64 written = m_out.write(data);
    if (written >= 0 && written < data.size()) {
        const qint64 more = m_out.write(data.constData() + written, data.size() - written);
        if (more > 0)
            written += more;
    }
    if (written != data.size()) {
        APP_LOG(QStringLiteral("Update Error: Could not write output file '%1': %2")
                    .arg(applog::excerpt(m_outPath), m_out.errorString()));
        endReply();
        brokenReply(QNetworkReply::UnknownContentError);
        return false;
    }
    m_replyBytes += data.size();
    m_windowBytes += data.size();
    qint64 already = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_already += data.size();
        already = m_already;
    }
    if (already >= sizeLimit()) {
        refuse(QStringLiteral("Update Error: download reached %1 bytes, the package limit, refused").arg(already));
        return false;
    }
    return true;
}

// Opens the output file for appending unless it is open; never through a
// link or a second name planted in its place since the download began.
bool commonFileDownloader::openOutput()
{
    if (m_out.isOpen())
        return true;
    int fd = -1;
    const Opened opened = openPlainFile(m_outPath, O_WRONLY | O_APPEND | O_CREAT, &fd);
    if (opened == Opened::PlantedLink)
        APP_LOG(plantedLinkText(m_outPath));
    if (opened != Opened::Ok)
        return false;
    // Unbuffered: a write that fails says so at once, not later at a close
    // that cannot report it.
    if (m_out.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

void commonFileDownloader::partFinished(qint64 got, qint64 total)
{
    if (!m_reply || !statusAcceptable())
        return;
    APP_LOG(QStringLiteral("Update Info:part %1 of %2").arg(got).arg(total));
    emit finishPart(got, total);
    if (!m_reply)
        return;
    m_stallTimer->start(stallLimitMs());
    if (!checkHeaders() || !appendAvailable())
        return;
    if (total >= 0 && got >= total)
        complete();
}

void commonFileDownloader::replyFinished()
{
    if (!m_reply || m_reply->error() != QNetworkReply::NoError)
        return;
    if (!statusAcceptable() || !checkHeaders() || !appendAvailable())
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

void commonFileDownloader::stalled()
{
    if (!m_reply)
        return;
    APP_LOG(QStringLiteral("Update Error: no data for %1 ms, giving up").arg(stallLimitMs()));
    partFailed(QNetworkReply::TimeoutError);
}

// Bytes that trickle in keep the stall limit from ever tripping: a reply
// slower than the low-speed limit over a whole window fails the same way,
// with the part kept for resuming.
void commonFileDownloader::checkSpeed()
{
    if (!m_reply)
        return;
    const qint64 window = g_lowSpeedWindowMs.load();
    const qint64 limit = g_lowSpeedBytesPerSecond.load();
    if (m_windowBytes * 1000 >= limit * window) {
        m_windowBytes = 0;
        return;
    }
    APP_LOG(QStringLiteral("Update Error: download slower than %1 bytes/s over %2 ms, giving up").arg(limit).arg(window));
    partFailed(QNetworkReply::TimeoutError);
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
    if ((status == 200 || status == 206) && m_reply->bytesAvailable() > 0
        && (!checkHeaders() || !appendAvailable()))
        return;
    endReply();
    if (status == 416) {
        m_out.close();
        unpack();
        return;
    }
    brokenReply(code);
}

// The reply broke off: the part on disk stays for the next attempt, with its
// mark. Without a part (a refusal before any byte was kept) a mark would stand
// alone for a file that is not there: it goes, with an empty file.
void commonFileDownloader::brokenReply(QNetworkReply::NetworkError code)
{
    m_out.close();
    APP_LOG(QStringLiteral("Update Error: failed to download part starting from %1, error %2")
                .arg(resumeOffset())
                .arg(static_cast<int>(code)));
    struct stat st;
    const bool exists = ::lstat(QFile::encodeName(m_outPath).constData(), &st) == 0;
    if (!exists || (S_ISREG(st.st_mode) && !isPlantedLink(st) && st.st_size == 0)) {
        if (exists)
            QFile::remove(m_outPath);
        setPartialMarker(false);
    }
    emit downLoadFailed();
}

void commonFileDownloader::unpack()
{
    const QString path = m_outPath;
    APP_LOG(applog::excerpt(path));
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
    if (QFile::exists(m_outPath))
        QFile::remove(m_outPath);
    if (!m_refused)
        setPartialMarker(false);
    emit downLoadFailed();
}
