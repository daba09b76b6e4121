#include "httprequestworker.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpRequestParams::HttpRequestParams(const QString &url_, const QString &method_)
{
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

    if (!params->files.isEmpty())
        params->layout = LayoutMultipart;
    else if (params->layout == LayoutNotSet)
        params->layout = (params->method == QLatin1String("GET") || params->method == QLatin1String("HEAD"))
            ? LayoutInUrl
            : LayoutUrlEncoded;

    if ((params->layout == LayoutInUrl || params->layout == LayoutUrlEncoded) && !params->variables.isEmpty()) {
        bool first = true;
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
    if (method == QLatin1String("GET"))
        m_manager->get(request);
    else if (method == QLatin1String("POST"))
        m_manager->post(request, body);
    else if (method == QLatin1String("PUT"))
        m_manager->put(request, body);
    else if (method == QLatin1String("HEAD"))
        m_manager->head(request);
    else if (method == QLatin1String("DELETE"))
        m_manager->deleteResource(request);
    else
        m_manager->sendCustomRequest(request, method.toLatin1(), body);
}

void HttpRequestWorker::on_manager_finished(QNetworkReply *reply)
{
    errorCode = reply->error();
    if (errorCode != QNetworkReply::NoError)
        errorText = reply->errorString();
    else
        response = reply->readAll();
    reply->deleteLater();
    emit on_execution_finished(this);
}
