/*
 * Builds responses from a file, bytes in memory or a bare status, and drives a handler through to
 * its result. startResourceHandler calls ProcessRequest and then GetResponseHeaders; after that
 * the body comes either from takeBodyDevice or from repeated ReadResponse calls.
 * runResourceHandler joins these steps and prefers the device. StreamResourceHandler owns its body
 * device until it is taken, and its reads share that device's position, so the length has to be
 * asked for before reading or taking.
 */
#include "engine/resourcehandler.h"

#include <QBuffer>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace engine {

StreamResourceHandler::StreamResourceHandler(const QByteArray &mimeType, QIODevice *body)
    : StreamResourceHandler(200, QStringLiteral("OK"), mimeType, body)
{
}

StreamResourceHandler::StreamResourceHandler(int status, const QString &statusText, const QByteArray &mimeType,
                                             QIODevice *body)
    : m_status(status), m_statusText(statusText), m_mimeType(mimeType), m_body(body)
{
}

StreamResourceHandler::~StreamResourceHandler()
{
    // Null for a response without a body and after takeBodyDevice, where the delete does nothing.
    delete m_body;
}

ResourceHandlerRef StreamResourceHandler::fromFile(const QByteArray &mimeType, const QString &path)
{
    // Opened here, for the reason it could not be.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return nullptr;
        // Running out of descriptors or memory may pass, so it gets the 503 that failure() marks
        // for a retry. A refused permission, for example, gives 500.
        return failure(errno == EMFILE || errno == ENFILE || errno == ENOMEM ? 503 : 500);
    }
    auto *file = new QFile;
    // With AutoCloseHandle the QFile closes the descriptor once open has succeeded; on failure
    // that is still this function's task.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        delete file;
        ::close(fd);
        return failure(500);
    }
    return std::make_shared<StreamResourceHandler>(mimeType, file);
}

ResourceHandlerRef StreamResourceHandler::fromBytes(const QByteArray &mimeType, const QByteArray &bytes)
{
    auto *buffer = new QBuffer;
    // The data goes in before open, because QBuffer ignores setData while it is open.
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return std::make_shared<StreamResourceHandler>(mimeType, buffer);
}

ResourceHandlerRef StreamResourceHandler::notFound()
{
    return std::make_shared<StreamResourceHandler>(404, QStringLiteral("Not Found"), QByteArrayLiteral("text/plain"),
                                                   nullptr);
}

ResourceHandlerRef StreamResourceHandler::failure(int status)
{
    const bool again = status == 503;
    auto handler = std::make_shared<StreamResourceHandler>(
        status, again ? QStringLiteral("Service Unavailable") : QStringLiteral("Internal Server Error"),
        QByteArrayLiteral("text/plain"), nullptr);
    if (again)
        handler->m_headers.append({QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1")});
    return handler;
}

bool StreamResourceHandler::ProcessRequest(Request &, ResourceCallbackRef callback)
{
    callback->Continue();
    return true;
}

void StreamResourceHandler::GetResponseHeaders(Response &response, qint64 &responseLength, QString &)
{
    response.status = m_status;
    response.statusText = m_statusText;
    response.mimeType = m_mimeType;
    response.headers = m_headers;
    // Counts from the current position: a 1000-byte device with 200 bytes already read gives 800.
    responseLength = m_body ? m_body->size() - m_body->pos() : 0;
}

bool StreamResourceHandler::ReadResponse(char *dataOut, int bytesToRead, int &bytesRead, ResourceCallbackRef)
{
    bytesRead = 0;
    if (!m_body || bytesToRead <= 0)
        return false;
    const qint64 n = m_body->read(dataOut, bytesToRead);
    // The end of the data (0) and a read error (-1) both end the response here; the caller cannot
    // tell them apart.
    if (n <= 0)
        return false;
    // Fits an int, since n is at most bytesToRead.
    bytesRead = int(n);
    return true;
}

QIODevice *StreamResourceHandler::takeBodyDevice()
{
    QIODevice *body = m_body;
    // The caller now owns the device. Later calls see no body: ReadResponse returns false and the
    // length is 0.
    m_body = nullptr;
    return body;
}

QByteArray StreamResourceHandler::readAll()
{
    return m_body ? m_body->readAll() : QByteArray();
}

namespace {
class ImmediateCallback : public ResourceCallback
{
public:
    void Continue() override { continued = true; }
    void Cancel() override { cancelled = true; }
    bool continued = false;
    bool cancelled = false;
};
} // namespace

bool startResourceHandler(const ResourceHandlerRef &handler, Request &request, StartedResponse &started)
{
    if (!handler)
        return false;
    auto callback = std::make_shared<ImmediateCallback>();
    // A handler can refuse in two ways, by returning false or by calling Cancel on the callback
    // while ProcessRequest runs.
    if (!handler->ProcessRequest(request, callback) || callback->cancelled) {
        handler->Cancel();
        return false;
    }
    handler->GetResponseHeaders(started.response, started.length, started.redirect);
    started.callback = callback;
    return true;
}

QByteArray readResourceBody(const ResourceHandlerRef &handler, const ResourceCallbackRef &callback)
{
    QByteArray body;
    char block[16384];
    int read = 0;
    // A true result with no bytes also ends the loop, so a handler with nothing to give cannot
    // keep it spinning.
    while (handler->ReadResponse(block, int(sizeof block), read, callback) && read > 0)
        body.append(block, read);
    return body;
}

CompletedResponse runResourceHandler(const ResourceHandlerRef &handler, Request request)
{
    CompletedResponse out;
    StartedResponse started;
    if (!startResourceHandler(handler, request, started))
        return out;
    out.response = started.response;
    out.ok = true;
    // A taken device belongs to this function, so it is read to its end and deleted here.
    if (QIODevice *device = handler->takeBodyDevice()) {
        out.body = device->readAll();
        delete device;
        return out;
    }
    out.body = readResourceBody(handler, started.callback);
    return out;
}

} // namespace engine
