/*
 * Turns a request record into a network request, sends it and collects the answer within limits on
 * size and time. execute picks the layout, builds address or body and hands the reply to
 * boundReply, which gathers the bytes in m_bodies and aborts the reply when a limit is passed.
 * Each limit leaves its mark on the reply, and on_manager_finished reads the marks to choose
 * between an error and a kept answer. The results are cleared when execute begins and set before
 * on_execution_finished is emitted.
 */
#include "httprequestworker.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

HttpRequestParams::HttpRequestParams(const QString &url_, const QString &method_)
{
    // reset runs first because it empties the url and puts the method back to GET; after the
    // assignments it would wipe both arguments.
    reset();
    url = url_;
    method = method_;
}

void HttpRequestParams::reset()
{
    layout = LayoutNotSet;
    url.clear();
    method = QStringLiteral("GET");
}

QString encodeHeaderAttribute(const QString &name, const QString &value)
{
    const QByteArray bytes = value.toUtf8();
    QString quoted;
    bool extended = false;
    for (const char c : bytes) {
        const uchar u = static_cast<uchar>(c);
        if (u == '\\' || u == '/' || u < 0x20 || u > 0x7E) {
            extended = true;
        } else if (u == '"') {
            quoted += QStringLiteral("\\\"");
        } else {
            quoted += QChar(u);
        }
    }
    if (quoted.isEmpty())
        extended = true;
    if (!extended)
        return QStringLiteral("%1=\"%2\"").arg(name, quoted);

    static const char hex[] = "0123456789ABCDEF";
    QString encoded;
    for (const char c : bytes) {
        const uchar u = static_cast<uchar>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
            encoded += QChar(u);
        } else {
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hex[u >> 4]);
            encoded += QLatin1Char(hex[u & 0xF]);
        }
    }
    return QStringLiteral("%1=\"%2\"; %1*=utf-8''%3").arg(name, quoted, encoded);
}

HttpRequestWorker::HttpRequestWorker(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_random(static_cast<quint32>(QDateTime::currentDateTime().toSecsSinceEpoch()))
{
    qRegisterMetaType<HttpRequestWorker *>("HttpRequestWorker*");
    connect(m_manager, &QNetworkAccessManager::finished, this, &HttpRequestWorker::on_manager_finished);
}

HttpRequestWorker::~HttpRequestWorker()
{
    m_manager->deleteLater();
}

void HttpRequestWorker::execute(HttpRequestParams *params)
{
    response.clear();
    errorText.clear();
    errorCode = 0;
    QByteArray body;
    QString boundary;

    // Files force multipart whatever the caller chose; otherwise a set layout stands, and an unset
    // one depends on the method.
    if (!params->files.isEmpty())
        params->layout = LayoutMultipart;
    else if (params->layout == LayoutNotSet)
        params->layout = (params->method == QLatin1String("GET") || params->method == QLatin1String("HEAD"))
            ? LayoutInUrl
            : LayoutUrlEncoded;

    if ((params->layout == LayoutInUrl || params->layout == LayoutUrlEncoded) && !params->variables.isEmpty()) {
        bool first = true;
        // The map is sorted, so the order is fixed: version=1 and noencrypt=1 become
        // noencrypt=1&version=1. Encoding keys and values keeps an & or = inside them from reading
        // as a separator.
        for (auto it = params->variables.cbegin(); it != params->variables.cend(); ++it) {
            if (!first)
                body.append('&');
            first = false;
            body.append(QUrl::toPercentEncoding(it.key()));
            body.append('=');
            body.append(QUrl::toPercentEncoding(it.value()));
        }
        if (params->layout == LayoutInUrl) {
            params->url += QLatin1Char('?') + QString::fromLatin1(body);
            body.clear();
        }
    } else if (params->layout == LayoutMultipart) {
        // The Content-Type header below must name this same boundary; in the body it carries two
        // extra dashes in front, and two more behind at the very end.
        boundary = QStringLiteral("__-----------------------")
            + QString::number(QDateTime::currentDateTime().toSecsSinceEpoch())
            + QString::number(m_random.bounded(2147483647));
        const QByteArray crlf("\r\n");
        const QByteArray delimiter = "--" + boundary.toLatin1() + crlf;
        for (auto it = params->variables.cbegin(); it != params->variables.cend(); ++it) {
            body += delimiter;
            body += "Content-Disposition: form-data; " + encodeHeaderAttribute(QStringLiteral("name"), it.key()).toUtf8() + crlf;
            body += "Content-Type: text/plain" + crlf + crlf;
            body += it.value().toUtf8() + crlf;
        }
        // Parts are taken by reference because a missing request file name is filled into the
        // caller's record. A part without path or variable name, or whose file cannot be opened,
        // is skipped before a byte is added, so the body stays well formed and the request still
        // goes out.
        for (HttpRequestFilePart &part : params->files) {
            if (part.localFilePath.isEmpty() || part.variableName.isEmpty())
                continue;
            const QFileInfo info(part.localFilePath);
            if (!info.exists() || !info.isFile() || !info.isReadable())
                continue;
            QFile file(part.localFilePath);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            if (part.requestFileName.isEmpty()) {
                part.requestFileName = info.fileName();
                if (part.requestFileName.isEmpty())
                    part.requestFileName = QStringLiteral("file");
            }
            body += delimiter;
            body += QStringLiteral("Content-Disposition: form-data; %1; %2")
                        .arg(encodeHeaderAttribute(QStringLiteral("name"), part.variableName),
                             encodeHeaderAttribute(QStringLiteral("filename"), part.requestFileName))
                        .toUtf8()
                + crlf;
            if (!part.mimeType.isEmpty())
                body += "Content-Type: " + part.mimeType.toUtf8() + crlf;
            body += "Content-Transfer-Encoding: binary" + crlf + crlf;
            body += file.readAll();
            body += crlf;
            file.close();
        }
        body += "--" + boundary.toLatin1() + "--";
    }

    QNetworkRequest request(QUrl(params->url, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "Agent name goes here");
    if (params->layout == LayoutUrlEncoded)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    else if (params->layout == LayoutMultipart)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("multipart/form-data; boundary=") + boundary);

    // The manager copies the body, so it outlives this call until the reply ends.
    const QString &method = params->method;
    QNetworkReply *reply = nullptr;
    // The comparison is case-sensitive: get in lower case counts as a custom method and is sent
    // with the body.
    if (method == QLatin1String("GET"))
        reply = m_manager->get(request);
    else if (method == QLatin1String("POST"))
        reply = m_manager->post(request, body);
    else if (method == QLatin1String("PUT"))
        reply = m_manager->put(request, body);
    else if (method == QLatin1String("HEAD"))
        reply = m_manager->head(request);
    else if (method == QLatin1String("DELETE"))
        reply = m_manager->deleteResource(request);
    else
        reply = m_manager->sendCustomRequest(request, method.toLatin1(), body);
    boundReply(reply);
}

// The body is taken from the reply as it arrives, so neither Qt's buffer nor
// ours holds more than the bound (and one read buffer) at any time.
void HttpRequestWorker::boundReply(QNetworkReply *reply)
{
    m_bodies.insert(reply, QByteArray());
    reply->setReadBufferSize(kReadBufferBytes);
    auto take = [this, reply]() {
        auto it = m_bodies.find(reply);
        if (it == m_bodies.end() || reply->property(kTooLarge).toBool())
            return;
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // An announced length over the bound ends the reply before its body is read; without one,
        // the bytes are counted as they come. With the default bound, 1048576 bytes pass and
        // 1048577 do not.
        if (!(known && announced > m_maxResponseBytes)) {
            *it += reply->readAll();
            if (it->size() <= m_maxResponseBytes)
                return;
        }
        it->clear();
        // The mark goes on before abort, which emits finished at once: on_manager_finished runs
        // inside that call and removes the entry, so the iterator is dead afterwards.
        reply->setProperty(kTooLarge, true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, take);
    connect(reply, &QNetworkReply::readyRead, this, take);
    // Bytes that trickle in would hold the request for good: the limit
    // counts from the start, whatever arrives. The timer goes with the reply.
    if (m_timeLimitMs > 0) {
        auto *limit = new QTimer(reply);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, reply, [reply]() {
            reply->setProperty(kTimedOut, true);
            reply->abort();
        });
        limit->start(m_timeLimitMs);
    }
}

void HttpRequestWorker::on_manager_finished(QNetworkReply *reply)
{
    reply->disconnect(this);
    QByteArray body = m_bodies.take(reply);
    errorCode = reply->error();
    // Bytes that came since the last readyRead are still in the reply; after an error or abort
    // nothing more is fetched.
    if (errorCode == QNetworkReply::NoError)
        body += reply->readAll();
    // The marks are checked before the plain error because an aborted reply reports a cancelled
    // operation, which would hide the real cause. The size is compared again for the tail just
    // added.
    if (reply->property(kTimedOut).toBool()) {
        errorCode = QNetworkReply::TimeoutError;
        errorText = QStringLiteral("no whole answer within %1 ms").arg(m_timeLimitMs);
    } else if (reply->property(kTooLarge).toBool() || body.size() > m_maxResponseBytes) {
        errorCode = QNetworkReply::UnknownContentError;
        errorText = QStringLiteral("answer larger than %1 bytes, refused").arg(m_maxResponseBytes);
    } else if (errorCode != QNetworkReply::NoError) {
        errorText = reply->errorString();
    } else {
        response = body;
    }
    // Deferred, since the reply is still emitting the signal that led here.
    reply->deleteLater();
    emit on_execution_finished(this);
}
