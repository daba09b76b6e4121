// The main window's long-running commands: firmware packages and their
// flashing, package downloads into the application folder, and sounds.
// Logs under its class's unit name.
#define APP_LOG_UNIT "window"
#include "mainwindow/window.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "device/cupdatefirmware.h"
#include "device/device_data_handler.h"
#include "mainwindow/pagerequest.h"
#include "mainwindow/windowbrowser.h"
#include "mainwindow/xmlfilecache.h"
#include "update/commonfiledownloader.h"
#include "update/wrapfiledownload.h"

#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QThread>
#include <QUrl>

namespace {

const QString outsideText = QStringLiteral("file path is not inside the application folder");
const QString noFileText = QStringLiteral("url file is not captured");
const QString notWebText = QStringLiteral("download address is not http or https");

// Packages come from web servers only: any other scheme (a local file, say)
// would copy something into the application folder.
bool isWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// A path the page or a download names, taken only inside the application
// folder (absolute there, or relative to it); empty otherwise.
QString insideAppFolder(const QString &path)
{
    QString relative = path;
    if (QDir::isAbsolutePath(path)) {
        QString folder = QDir::cleanPath(appDirPrefix());
        const QString clean = QDir::cleanPath(path);
        if (folder.isEmpty() || !clean.startsWith(folder + QLatin1Char('/')))
            return QString();
        relative = clean.mid(folder.size() + 1);
    }
    return XmlFileCache::resolveAppPath(relative);
}

// An earlier download's file counts only once it was finished: the part left
// by a broken transfer is downloaded on instead.
bool finishedFileExists(const QString &path)
{
    return QFileInfo::exists(path) && !commonFileDownloader::isPartialDownload(path);
}

// Tests may shorten the fixed waits of the flashing sequence.
void applyTestWaits(CupdateFirmware *job)
{
    if (!qEnvironmentVariableIsSet("OXA_TEST"))
        return;
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("OXA_TEST_FIRMWARE_WAIT_MS", &ok);
    if (!ok || limit < 0)
        return;
    job->handler()->setWaiter([limit](int ms) { QThread::msleep(ulong(qMin(ms, limit))); });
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

// The job reads the image and then deletes it: only a file of the
// application folder (not a link there that leads elsewhere) is handed to it.
void Window::startFirmwareJob(const QString &imagePath, bool withFlag)
{
    const QString image = insideAppFolder(imagePath);
    if (image.isEmpty()) {
        APP_LOG(QStringLiteral("Window Error: firmware image '%1' is not inside the application folder").arg(imagePath));
        sendUpdateFirmware(QStringLiteral("updatefailed"));
        return;
    }
    m_firmwareJobs.start(image, withFlag ? 1 : 0, [](CupdateFirmware &job) { applyTestWaits(&job); });
}

void Window::stopFirmwareJobs()
{
    m_firmwareJobs.shutdown();
}

void Window::slot_downBinFinish()
{
    sendUpdateFirmware(QStringLiteral("updating"));
    startFirmwareJob(m_firmwareImagePath, false);
}

void Window::cmdUpdateFirmware(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("downloadUrl")))
        return;
    const QString url = pageArgText(args, QStringLiteral("downloadUrl"));
    m_firmwareImagePath = appDirPrefix() + QStringLiteral("update.bin");
    if (!isWebAddress(url)) {
        answerFailure(answer, notWebText);
        sendUpdateFirmware(notWebText);
        return;
    }

    const QString name = commonFileDownloader::fileNameOf(url);
    if (name.isEmpty()) {
        answerFailure(answer, noFileText);
        sendUpdateFirmware(noFileText);
        return;
    }
    const QString path = appDirPrefix() + name;
    if (insideAppFolder(path).isEmpty()) {
        answerFailure(answer, outsideText);
        sendUpdateFirmware(outsideText);
        return;
    }
    if (finishedFileExists(path)) {
        sendUpdateFirmware(path);
        answerSuccess(answer, path);
        return;
    }

    wrapFileDownload *job = newDownloadJob(answer);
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
    startFirmwareJob(path, true);
}

void Window::cmdDownloadFile(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("downloadUrl")) || !args.contains(QStringLiteral("relativePath")))
        return;
    const QString url = pageArgText(args, QStringLiteral("downloadUrl"));
    const QString folder = pageArgText(args, QStringLiteral("relativePath"));
    if (!isWebAddress(url)) {
        answerFailure(answer, notWebText);
        return;
    }
    const QString name = commonFileDownloader::fileNameOf(url);
    if (name.isEmpty()) {
        answerFailure(answer, noFileText);
        return;
    }
    const QString path = appDirPrefix() + folder + name;
    if (insideAppFolder(path).isEmpty()) {
        answerFailure(answer, outsideText);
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
