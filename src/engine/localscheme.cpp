/*
 * Maps http and https addresses to two internal schemes and back, and serves requests under those
 * schemes from handlers kept in a table. A handler is stashed under its internal address; when the
 * engine starts a request for that address, requestStarted takes the handler out and has it answer
 * the job. A second table counts the redirects noted per address. One mutex guards both tables.
 */
#include "engine/localscheme.h"

#include "engine/jobreply.h"
#include "engine/webengine.h"

#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace engine {

namespace {

const char kInternalHttp[] = "oxalocal";
const char kInternalHttps[] = "oxalocals";

QMutex g_stashLock;
// One address can be stashed several times before it is served; each unstash removes a single
// entry, so every request uses up its own handler.
QMultiHash<QString, ResourceHandlerRef> g_stash;
QHash<QString, int> g_redirected;

class InternalSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // Keys are compared as text, so a handler must be stashed under the fully encoded form,
        // which internalUrlFor also returns.
        const QString key = job->requestUrl().toString(QUrl::FullyEncoded);
        ResourceHandlerRef handler = unstash(key);
        if (!handler) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        Request request;
        request.url = originalUrlFor(key);
        request.method = QString::fromLatin1(job->requestMethod());
        replyFromHandler(job, handler, request);
    }
};

} // namespace

void stash(const QString &key, const ResourceHandlerRef &handler)
{
    QMutexLocker lock(&g_stashLock);
    // Requests that were intercepted but never started leave entries behind.
    if (g_stash.size() > 512)
        g_stash.clear();
    g_stash.insert(key, handler);
}

void noteRedirect(const QString &key)
{
    QMutexLocker lock(&g_stashLock);
    if (g_redirected.size() > 512)
        g_redirected.clear();
    // A new key starts at 0, so two redirects to one address count 2: takeRedirect then succeeds
    // twice and fails the third time.
    ++g_redirected[key];
}

bool takeRedirect(const QString &key)
{
    QMutexLocker lock(&g_stashLock);
    auto it = g_redirected.find(key);
    if (it == g_redirected.end())
        return false;
    if (--it.value() == 0)
        g_redirected.erase(it);
    return true;
}

ResourceHandlerRef unstash(const QString &key)
{
    QMutexLocker lock(&g_stashLock);
    auto it = g_stash.find(key);
    if (it == g_stash.end())
        return nullptr;
    ResourceHandlerRef h = it.value();
    g_stash.erase(it);
    return h;
}

bool isInternal(const QUrl &url)
{
    return url.scheme() == QLatin1String(kInternalHttp) || url.scheme() == QLatin1String(kInternalHttps);
}

void registerInternalSchemes()
{
    registerCustomScheme(QString::fromLatin1(kInternalHttp), SchemeSyntax::HostAndPort, 80);
    registerCustomScheme(QString::fromLatin1(kInternalHttps), SchemeSyntax::HostAndPort, 443);
}

void installInternalSchemes(QWebEngineProfile *profile)
{
    // Schemes that already have a handler are skipped, so a repeated call on one profile adds
    // nothing. The profile is the handlers' parent and deletes them.
    for (const char *s : {kInternalHttp, kInternalHttps})
        if (!profile->urlSchemeHandler(s))
            profile->installUrlSchemeHandler(s, new InternalSchemeHandler(profile));
}

QString internalUrlFor(const QString &originalUrl)
{
    QUrl url(originalUrl);
    if (url.scheme() == QLatin1String("http"))
        url.setScheme(QString::fromLatin1(kInternalHttp));
    else if (url.scheme() == QLatin1String("https"))
        url.setScheme(QString::fromLatin1(kInternalHttps));
    else
        return originalUrl;
    return url.toString(QUrl::FullyEncoded);
}

QString originalUrlFor(const QString &text)
{
    QUrl url(text);
    if (!isInternal(url))
        return text;
    const bool secure = url.scheme() == QLatin1String(kInternalHttps);
    url.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
    // A scheme's default port is dropped: 443 under oxalocals vanishes from the https address,
    // while 8080 stays.
    if (url.port() == (secure ? 443 : 80))
        url.setPort(-1);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace engine
