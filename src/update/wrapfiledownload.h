#pragma once
// One download job of the main window: runs a commonFileDownloader on a
// thread of its own and turns its end signals into the page's answer.
#include <QObject>
#include <QString>

#include <functional>

class QThread;
class commonFileDownloader;

// The page command's answer: ok true answers Success(text), false
// Failure(0, text). Copies share the one underlying answer handle.
using DownloadCallback = std::function<void(bool ok, const QString &text)>;

class wrapFileDownload : public QObject
{
    Q_OBJECT
public:
    explicit wrapFileDownload(QObject *parent);
    ~wrapFileDownload() override;

    void setCallback(const DownloadCallback &callback);

    // A package for the page, stored and unpacked below appDirPrefix() + relativePath.
    void downloadFile(const QString &url, const QString &relativePath);
    // The firmware package, unpacked below the application folder.
    void downloadBin(const QString &url, const QString &dir);

    bool isFileRunning() const { return m_fileThread != nullptr; }
    bool isBinRunning() const { return m_binThread != nullptr; }

signals:
    void signal_downBinFinish();

private slots:
    void on_downloadfileFinished();
    void on_downloadfileFaild();
    void on_downloadbinfileFinished();
    void on_downloadbinfileFaild();

private:
    void startPair(const QString &url, const QString &dir, QThread *&thread, commonFileDownloader *&downloader,
                   const char *finishedSlot, const char *failedSlot);
    void endFilePair();
    void endBinPair();

    QString m_url;
    QString m_relativePath;
    QThread *m_fileThread = nullptr;
    QThread *m_binThread = nullptr;
    commonFileDownloader *m_fileDownloader = nullptr;
    commonFileDownloader *m_binDownloader = nullptr;
    DownloadCallback m_callback;
};
