#pragma once
// Answering requests from native code: a resource handler produces the status,
// headers and bytes of one response; a scheme handler factory makes one per
// request of a custom scheme. The engine drives them on the GUI thread.
#include "engine/browser.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QIODevice;

namespace engine {

struct Request
{
    QString url; // the address as text
    QString method = QStringLiteral("GET");
    int flags = 0;
};

struct Response
{
    int status = 200;
    QString statusText = QStringLiteral("OK");
    QByteArray mimeType;
    QList<QPair<QByteArray, QByteArray>> headers;
};

class ResourceCallback
{
public:
    virtual ~ResourceCallback() = default;
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};
using ResourceCallbackRef = std::shared_ptr<ResourceCallback>;

class ResourceHandler
{
public:
    virtual ~ResourceHandler() = default;
    // False fails the request.
    virtual bool ProcessRequest(Request &request, ResourceCallbackRef callback) = 0;
    virtual void GetResponseHeaders(Response &response, qint64 &responseLength, QString &redirectUrl) = 0;
    // False when the response is complete.
    virtual bool ReadResponse(char *dataOut, int bytesToRead, int &bytesRead, ResourceCallbackRef callback) = 0;
    virtual void Cancel() {}
    // A handler that can hand over its whole body as a device (streamed by
    // the engine) returns it here once, after the headers; null otherwise.
    virtual QIODevice *takeBodyDevice() { return nullptr; }
};
using ResourceHandlerRef = std::shared_ptr<ResourceHandler>;

// Status, MIME type and a body read from a device (a file or bytes in memory).
class StreamResourceHandler : public ResourceHandler
{
public:
    StreamResourceHandler(const QByteArray &mimeType, QIODevice *body);
    StreamResourceHandler(int status, const QString &statusText, const QByteArray &mimeType, QIODevice *body);
    ~StreamResourceHandler() override;

    // Null when nothing is at path; a failure (503 when the system is short
    // of descriptors or memory, else 500) when something is that cannot be
    // opened.
    static ResourceHandlerRef fromFile(const QByteArray &mimeType, const QString &path);
    static ResourceHandlerRef fromBytes(const QByteArray &mimeType, const QByteArray &bytes);
    static ResourceHandlerRef notFound();
    // 500, or 503 to be asked again in a second.
    static ResourceHandlerRef failure(int status);

    bool ProcessRequest(Request &request, ResourceCallbackRef callback) override;
    void GetResponseHeaders(Response &response, qint64 &responseLength, QString &redirectUrl) override;
    bool ReadResponse(char *dataOut, int bytesToRead, int &bytesRead, ResourceCallbackRef callback) override;
    QIODevice *takeBodyDevice() override;

    int status() const { return m_status; }
    QByteArray mimeType() const { return m_mimeType; }
    // Reads the remaining body (tests and small responses).
    QByteArray readAll();

private:
    int m_status;
    QString m_statusText;
    QByteArray m_mimeType;
    QIODevice *m_body;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

class SchemeHandlerFactory
{
public:
    virtual ~SchemeHandlerFactory() = default;
    virtual ResourceHandlerRef Create(BrowserRef browser, const QString &schemeName, const Request &request) = 0;
};

// Serves requests of the scheme (and, when given, only of that host) through
// the factory, on every profile browsers use. The scheme must have been
// registered with registerCustomScheme before QApplication existed.
bool RegisterSchemeHandlerFactory(const QString &schemeName, const QString &domainName,
                                  std::shared_ptr<SchemeHandlerFactory> factory);

// A handler run up to its response headers.
struct StartedResponse
{
    Response response;
    qint64 length = -1;
    QString redirect;
    ResourceCallbackRef callback;
};
// ProcessRequest, then the headers; false (and the handler cancelled) when it
// refuses the request.
bool startResourceHandler(const ResourceHandlerRef &handler, Request &request, StartedResponse &started);
// What ReadResponse still gives (for a handler without a body device).
QByteArray readResourceBody(const ResourceHandlerRef &handler, const ResourceCallbackRef &callback);

// Runs a handler to its complete response: status, MIME type and body bytes.
struct CompletedResponse
{
    bool ok = false; // ProcessRequest accepted the request
    Response response;
    QByteArray body;
};
CompletedResponse runResourceHandler(const ResourceHandlerRef &handler, Request request);

} // namespace engine
