#pragma once
// One download job of the main window: runs a commonFileDownloader on a
// thread of its own and turns its end signals into the page's answer. A job
// asked for a file that another job is downloading right now waits for that
// download and takes its answer (the same address) or starts after it.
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

    // Running, or waiting for another job's download of the same file.
    bool isFileRunning() const { return m_fileThread != nullptr || m_fileWaiting; }
    bool isBinRunning() const { return m_binThread != nullptr || m_binWaiting; }

signals:
    void signal_downBinFinish();

private slots:
    void on_downloadfileFinished();
    void on_downloadfileFaild();
    void on_downloadbinfileFinished();
    void on_downloadbinfileFaild();

private:
    enum class Kind { File, Bin };

    void begin(Kind kind, const QString &url, const QString &dir);
    void startPair(Kind kind, const QString &url, const QString &dir);
    void ended(Kind kind, bool ok, bool sharedWithFirmware = false);
    void answer(Kind kind, bool ok, bool sharedWithFirmware);
    void endPair(Kind kind);
    static void handOver(const QString &key, bool ok);

    QString m_url;
    QString m_relativePath;
    QThread *m_fileThread = nullptr;
    QThread *m_binThread = nullptr;
    commonFileDownloader *m_fileDownloader = nullptr;
    commonFileDownloader *m_binDownloader = nullptr;
    DownloadCallback m_callback;
    // The output file each running download holds against other jobs.
    QString m_fileKey;
    QString m_binKey;
    bool m_fileWaiting = false;
    bool m_binWaiting = false;
};
