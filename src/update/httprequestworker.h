#pragma once
// One HTTP request described by a plain record, with its variables in the
// address, as a form body or as a multipart body with files.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

class QNetworkReply;

enum HttpVarLayout : qint32 {
    LayoutNotSet = 0,
    LayoutInUrl = 1,
    LayoutUrlEncoded = 2,
    LayoutMultipart = 3,
};

struct HttpRequestFilePart
{
    QString variableName;
    QString localFilePath;
    QString requestFileName;
    QString mimeType;
};

struct HttpRequestParams
{
    HttpRequestParams() { reset(); }
    HttpRequestParams(const QString &url, const QString &method);

    // Leaves the variables and file parts as they are.
    void reset();
    void addVariable(const QString &key, const QString &value) { variables.insert(key, value); }

    QString url;
    QString method;
    HttpVarLayout layout = LayoutNotSet;
    QMap<QString, QString> variables; // sorted by key
    QList<HttpRequestFilePart> files;
};

// name="value", or the RFC 5987 pair name="..."; name*=utf-8''... when the
// value holds bytes a plain quoted string cannot carry.
QString encodeHeaderAttribute(const QString &name, const QString &value);

class HttpRequestWorker : public QObject
{
    Q_OBJECT
public:
    explicit HttpRequestWorker(QObject *parent);
    ~HttpRequestWorker() override;

    // Builds and sends one request; the record's layout and url may change.
    void execute(HttpRequestParams *params);

    // Largest answer body kept (kDefaultMaxResponseBytes unless set): a
    // larger one ends the request as an error, with nothing kept.
    static constexpr qint64 kDefaultMaxResponseBytes = 1024 * 1024;
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }

    // Time a request may take from its start to its whole answer; one that
    // takes longer ends as an error (TimeoutError), with nothing kept. 0 (the
    // default): no limit.
    void setTimeLimitMs(int ms) { m_timeLimitMs = ms; }

    // Results of the last reply, valid once on_execution_finished came.
    QByteArray response;
    qint32 errorCode = 0;
    QString errorText;

signals:
    void on_execution_finished(HttpRequestWorker *worker);

private slots:
    void on_manager_finished(QNetworkReply *reply);

private:
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    void boundReply(QNetworkReply *reply);

    QNetworkAccessManager *m_manager;
    QRandomGenerator m_random;
    qint64 m_maxResponseBytes = kDefaultMaxResponseBytes;
    int m_timeLimitMs = 0;
    // What each reply in flight has brought so far.
    QHash<QNetworkReply *, QByteArray> m_bodies;
    // Set on a reply that passed the bound, or its time limit.
    static constexpr const char *kTooLarge = "oxaTooLarge";
    static constexpr const char *kTimedOut = "oxaTimedOut";
};

Q_DECLARE_METATYPE(HttpRequestWorker *)
