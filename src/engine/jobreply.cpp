#include "engine/jobreply.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

namespace engine {

void replyFromHandler(QWebEngineUrlRequestJob *job, const ResourceHandlerRef &handler, Request request)
{
    struct JobCallback : ResourceCallback
    {
        void Continue() override { continued = true; }
        void Cancel() override { cancelled = true; }
        bool continued = false;
        bool cancelled = false;
    };
    auto callback = std::make_shared<JobCallback>();
    if (!handler || !handler->ProcessRequest(request, callback) || callback->cancelled) {
        if (handler)
            handler->Cancel();
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    Response response;
    qint64 length = -1;
    QString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    if (!redirect.isEmpty()) {
        job->redirect(QUrl(redirect));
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
    if (!device) {
        auto *buffer = new QBuffer;
        QByteArray body;
        char block[16384];
        int read = 0;
        while (handler->ReadResponse(block, int(sizeof block), read, callback) && read > 0)
            body.append(block, read);
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }
    device->setParent(job);
    job->reply(mime, device);
}

} // namespace engine
