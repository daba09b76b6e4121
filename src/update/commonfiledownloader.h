#pragma once
// Downloads one address into a file below the application folder with a
// single ranged request, resuming a partial file at its last whole 102400-byte
// block, then checks and unpacks the file as a package. Lives on a thread of
// its own; ends with downLoadFinished or downLoadFailed, exactly once.
#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QThread;
class QTimer;

class commonFileDownloader : public QObject
{
    Q_OBJECT
public:
    static constexpr qint32 BlockSize = 102400;

    commonFileDownloader(QThread *thread, const QString &url, const QString &dir, QObject *parent = nullptr);
    ~commonFileDownloader() override;

    // The first path segment followed by "?" or the end of the address; empty
    // when there is none.
    static QString fileNameOf(const QString &url);
    // Where a download of url into dir is stored: application folder prefix +
    // dir + file name; empty when the address names no file.
    static QString outputPathOf(const QString &url, const QString &dir);

    // A download into path has begun and has not finished (its transfer broke,
    // or it is still running): what lies there is not the finished file.
    static bool isPartialDownload(const QString &path);
    static QString partialMarkerOf(const QString &path);

    QString outputPath() const { return m_outPath; }
    qint64 resumeOffset();

    // A download whose announced or received size reaches this is refused
    // (packages stay below kPackageSizeLimit); changeable for tests.
    static qint64 sizeLimit();
    static void setSizeLimit(qint64 bytes);
    // A reply that brings no byte for this long fails (60 s); changeable for tests.
    static int stallLimitMs();
    static void setStallLimitMs(int ms);
    // A reply that brings fewer than bytesPerSecond on average over windowMs
    // fails (1024 over 60 s); changeable for tests.
    static void setLowSpeedLimit(qint64 bytesPerSecond, int windowMs);

signals:
    void finishPart(qlonglong got, qlonglong total);
    void downLoadFinished();
    void downLoadFailed();

public slots:
    void start();
    void partFinished(qint64 got, qint64 total);
    void partFailed(QNetworkReply::NetworkError code);
    void sendRequest();

private slots:
    void replyFinished();
    void replyReadable();
    void replyHeaders();
    void stalled();
    void checkSpeed();

private:
    void prepareOutput();
    bool openOutput();
    bool appendAvailable();
    void endReply();
    void complete();
    void unpack();
    void fail();
    // Puts up or takes down the mark of an unfinished download; false when
    // that could not be done.
    bool setPartialMarker(bool on);
    bool statusAcceptable();
    bool checkHeaders();
    void refuse(const QString &why);
    void brokenReply(QNetworkReply::NetworkError code);

    QString m_url;
    QString m_dir;
    QNetworkAccessManager m_manager;
    QNetworkReply *m_reply = nullptr;
    qint64 m_already = 0;
    QString m_outPath;
    QFile m_out; // opened on the output path's descriptor: it has no name of its own
    QMutex m_mutex;
    bool m_refused = false;   // the output path would lie outside the application folder
    bool m_headersChecked = false;
    qint64 m_replyBytes = 0; // body bytes of the current reply written to the file
    QTimer *m_stallTimer = nullptr;
    QTimer *m_speedTimer = nullptr;
    qint64 m_windowBytes = 0; // body bytes of the current reply in this speed window
};
