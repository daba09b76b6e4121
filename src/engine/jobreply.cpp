/*
 * Turns a handler's response into one outcome for the engine's job: a failure, a redirect or a
 * body to read. A redirect is looked at before the status, so it wins over an error code.
 */
#include "engine/jobreply.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

namespace engine {

void replyFromHandler(QWebEngineUrlRequestJob *job, const ResourceHandlerRef &handler, Request request)
{
    StartedResponse started;
    if (!startResourceHandler(handler, request, started)) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    const Response &response = started.response;
    if (!started.redirect.isEmpty()) {
        job->redirect(QUrl(started.redirect));
        return;
    }
    if (response.status == 404) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (response.status >= 400) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    QByteArray mime = response.mimeType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : response.mimeType;
    QIODevice *device = handler->takeBodyDevice();
    // Without a device of the handler's own, the whole body is read into memory first.
    if (!device) {
        auto *buffer = new QBuffer;
        buffer->setData(readResourceBody(handler, started.callback));
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }
    // The engine reads after this returns; as the job's child, the device is deleted with it.
    device->setParent(job);
    job->reply(mime, device);
}

} // namespace engine
