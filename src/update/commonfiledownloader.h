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

    // A download into path has begun and has not finished (its transfer broke,
    // or it is still running): what lies there is not the finished file.
    static bool isPartialDownload(const QString &path);
    static QString partialMarkerOf(const QString &path);

    QString outputPath() const { return m_out.fileName(); }
    qint32 resumeOffset();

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

private:
    void prepareOutput();
    bool appendAvailable();
    void endReply();
    void complete();
    void unpack();
    void fail();
    void setPartialMarker(bool on);

    QString m_url;
    QString m_dir;
    QNetworkAccessManager m_manager;
    QNetworkReply *m_reply = nullptr;
    qint32 m_already = 0;
    QFile m_out;
    QMutex m_mutex;
    bool m_refused = false;   // the output path would lie outside the application folder
    bool m_replyStarted = false;
    qint64 m_replyBytes = 0; // body bytes of the current reply written to the file
};
