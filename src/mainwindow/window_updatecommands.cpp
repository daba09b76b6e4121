// The main window's long-running commands: firmware packages and their
// flashing, package downloads into the application folder, and sounds.
// Logs under its class's unit name.
#define APP_LOG_UNIT "window"
#include "mainwindow/window.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "device/cupdatefirmware.h"
#include "device/device_data_handler.h"
#include "device/firmwareimage.h"
#include "core/clientfiles.h"
#include "mainwindow/pagerequest.h"
#include "mainwindow/windowbrowser.h"
#include "mainwindow/xmlfilecache.h"
#include "update/commonfiledownloader.h"
#include "update/wrapfiledownload.h"

#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

namespace {

const QString ownFileText = QStringLiteral("file path names one of the client's own files");
const QString noFileText = QStringLiteral("url file is not captured");
const QString notWebText = QStringLiteral("download address is not http or https");

// Packages come from web servers only: any other scheme (a local file, say)
// would copy something into the application folder. The address is read as
// the downloader reads it, so a blank or a stray "%" in it is no reason to
// refuse it.
bool isWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// Where a download of the page would land: empty, with the reason, when the
// address has no file name, is no web address or the place is not the pages'.
QString downloadTarget(const QString &url, const QString &folder, QString *refusal)
{
    const QString name = commonFileDownloader::fileNameOf(url);
    if (name.isEmpty()) {
        *refusal = noFileText;
        return QString();
    }
    if (!isWebAddress(url)) {
        *refusal = notWebText;
        return QString();
    }
    const QString path = appDirPrefix() + folder + name;
    const QString inside = XmlFileCache::resolveInsideAppFolder(path, refusal);
    if (inside.isEmpty())
        return QString();
    if (isClientOwnFile(inside)) {
        *refusal = ownFileText;
        return QString();
    }
    return path;
}

// An earlier download's file counts only once it was finished: the part left
// by a broken transfer is downloaded on instead.
bool finishedFileExists(const QString &path)
{
    return QFileInfo::exists(path) && !commonFileDownloader::isPartialDownload(path);
}

// A private copy of a firmware image the user picked outside the
// application folder: the job deletes what it flashes, and the user's file
// is not the client's to delete. Empty when it cannot be made.
QString stagedCopy(const QString &picked)
{
    QFile source(picked);
    const QString folder = appPrivateTempPath();
    if (folder.isEmpty() || !QFileInfo(picked).isFile() || source.size() > FirmwareImage::Size
        || !source.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = source.read(FirmwareImage::Size + 1);
    QTemporaryFile copy(folder + QStringLiteral("/picked-image-XXXXXX.bin"));
    copy.setAutoRemove(false);
    if (bytes.size() > FirmwareImage::Size || !copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
        copy.remove();
        return QString();
    }
    return copy.fileName();
}

// Why no image to flash was found for path.
QString firmwareRefusal(const QString &path, bool picked)
{
    if (!XmlFileCache::resolveInsideAppFolder(path).isEmpty())
        return QStringLiteral("is one of the client's own files");
    if (picked)
        return QStringLiteral("was picked but could not be copied for flashing");
    return QStringLiteral("is neither a file of the application folder nor one the user picked");
}

// Tests may shorten the fixed waits of the flashing sequence.
void applyTestWaits(CupdateFirmware &job)
{
    if (!qEnvironmentVariableIsSet("OXA_TEST"))
        return;
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("OXA_TEST_FIRMWARE_WAIT_MS", &ok);
    if (!ok || limit < 0)
        return;
    job.handler()->setWaiter([limit](int ms) { QThread::msleep(ulong(qMin(ms, limit))); });
}

} // namespace

QList<wrapFileDownload *> Window::downloads() const
{
    QList<wrapFileDownload *> out;
    for (const QPointer<wrapFileDownload> &job : m_downloads)
        out.append(job.data());
    return out;
}

void Window::sendUpdateFirmware(const QString &status)
{
    if (m_browser)
        m_browser->sendUpdateFirmware(status);
}

void Window::keepCallback(const PageAnswerPtr &callbackPtr)
{
    m_heldCallback = callbackPtr;
}

// A download job of this window that answers the page when it ends.
wrapFileDownload *Window::newDownloadJob(const PageAnswerPtr &answer)
{
    auto *job = new wrapFileDownload(this);
    m_downloads.append(job);
    job->setCallback([answer](bool ok, const QString &text) {
        if (ok)
            answerSuccess(answer, text);
        else
            answerFailure(answer, text);
    });
    return job;
}

void Window::notePickedFile(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return;
    m_pickedFiles.removeAll(real);
    m_pickedFiles.append(real);
    while (m_pickedFiles.size() > kRememberedPicks)
        m_pickedFiles.removeFirst();
}

bool Window::wasPicked(const QString &path) const
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return !real.isEmpty() && m_pickedFiles.contains(real);
}

// The job reads the image and then deletes it. It is handed a file of the
// application folder (not one of the client's own, nor a link that leads
// elsewhere), or a copy of an image the user picked through the open
// dialogs (staged names that copy); empty for anything else.
QString Window::firmwareImageFor(const QString &path, QString *staged) const
{
    const QString inside = XmlFileCache::resolveInsideAppFolder(path);
    if (!inside.isEmpty())
        return isClientOwnFile(inside) ? QString() : inside;
    if (!wasPicked(path))
        return QString();
    *staged = stagedCopy(path);
    return *staged;
}

ListedDevice Window::firstListedDevice()
{
    return m_deviceHandler ? m_deviceHandler->deviceFunctions().getDevices().firstListed() : ListedDevice();
}

void Window::startFirmwareJob(const QString &imagePath, bool withFlag, const ListedDevice &device)
{
    QString staged;
    const QString image = firmwareImageFor(imagePath, &staged);
    if (image.isEmpty()) {
        APP_LOG(QStringLiteral("Application Error: firmware image '%1' %2")
                    .arg(applog::excerpt(imagePath), firmwareRefusal(imagePath, wasPicked(imagePath))));
        sendUpdateFirmware(QStringLiteral("updatefailed"));
        return;
    }
    // A private copy of a picked image goes with its job, flashed, dropped or refused.
    m_firmwareJobs.start(image, withFlag ? 1 : 0, device, applyTestWaits, [staged] {
        if (!staged.isEmpty())
            QFile::remove(staged);
    });
}

void Window::stopFirmwareJobs()
{
    m_firmwareJobs.shutdown();
}

// The image goes to the device that was listed first when the page asked
// for the download (the first listed now when no download job calls).
void Window::slot_downBinFinish()
{
    QObject *job = sender();
    const ListedDevice device = m_firmwareDevices.contains(job) ? m_firmwareDevices.take(job) : firstListedDevice();
    sendUpdateFirmware(QStringLiteral("updating"));
    startFirmwareJob(m_firmwareImagePath, false, device);
}

void Window::cmdUpdateFirmware(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("downloadUrl")))
        return;
    const QString url = pageArgText(args, QStringLiteral("downloadUrl"));
    m_firmwareImagePath = appDirPrefix() + QStringLiteral("update.bin");
    QString refusal;
    const QString path = downloadTarget(url, QString(), &refusal);
    if (path.isEmpty()) {
        answerFailure(answer, refusal);
        sendUpdateFirmware(refusal);
        return;
    }
    if (finishedFileExists(path)) {
        sendUpdateFirmware(path);
        answerSuccess(answer, path);
        return;
    }

    wrapFileDownload *job = newDownloadJob(answer);
    m_firmwareDevices.insert(job, firstListedDevice());
    job->downloadBin(url, QString());
    connect(job, &wrapFileDownload::signal_downBinFinish, this, &Window::slot_downBinFinish);
    keepCallback(answer);
    answerSuccess(answer, QStringLiteral("start download"));
    sendUpdateFirmware(QStringLiteral("downLoading"));
}

void Window::cmdExecuteUpdate(const QVariantMap &args, const PageAnswerPtr &)
{
    const QString path = pageArgText(args, QStringLiteral("FilePath"));
    sendUpdateFirmware(QStringLiteral("StartUpdate"));
    startFirmwareJob(path, true, firstListedDevice());
}

void Window::cmdDownloadFile(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("downloadUrl")) || !args.contains(QStringLiteral("relativePath")))
        return;
    const QString url = pageArgText(args, QStringLiteral("downloadUrl"));
    const QString folder = pageArgText(args, QStringLiteral("relativePath"));
    QString refusal;
    const QString path = downloadTarget(url, folder, &refusal);
    if (path.isEmpty()) {
        answerFailure(answer, refusal);
        return;
    }
    if (finishedFileExists(path)) {
        answerSuccess(answer, path);
        return;
    }
    newDownloadJob(answer)->downloadFile(url, folder);
}

void Window::playSound(const QString &fileName)
{
    if (!m_mediaPlayer)
        m_mediaPlayer = new QMediaPlayer;
    m_mediaPlayer->setMedia(QUrl::fromLocalFile(appDirPrefix() + fileName));
    m_mediaPlayer->play();
}

void Window::cmdOnlineMusic(const QVariantMap &, const PageAnswerPtr &) { playSound(QStringLiteral("online.wav")); }
void Window::cmdAlertMusic(const QVariantMap &, const PageAnswerPtr &) { playSound(QStringLiteral("alert.mp3")); }
void Window::cmdMediaPlay(const QVariantMap &, const PageAnswerPtr &) { playSound(QStringLiteral("backgroud.mp3")); }

void Window::cmdMediaStop(const QVariantMap &, const PageAnswerPtr &)
{
    if (m_mediaPlayer)
        m_mediaPlayer->stop();
}
