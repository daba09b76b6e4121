#include "engine/interceptor.h"

#include "engine/localscheme.h"
#include "engine/webbrowser.h"

#include <QUrl>

namespace engine {

void LocalInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!m_browser || m_browser->closed || !m_browser->client)
        return;
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    const bool internal = isInternal(url);
    if (!internal && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    if (internal && takeRedirect(url.toString(QUrl::FullyEncoded)))
        return; // the redirect of an address already answered
    Request request;
    request.url = originalUrlFor(url.toString(QUrl::FullyEncoded));
    request.method = QString::fromLatin1(info.requestMethod());
    ResourceHandlerRef handler = m_browser->client->GetResourceHandler(m_browser->ref(), request);
    if (!handler) {
        // Under the internal scheme, an address the client does not serve goes
        // back to the network.
        if (internal)
            info.redirect(QUrl(request.url));
        return;
    }
    const QString key = internalUrlFor(request.url);
    stash(key, handler);
    if (!internal) {
        noteRedirect(key);
        info.redirect(QUrl(key));
    }
}

} // namespace engine
