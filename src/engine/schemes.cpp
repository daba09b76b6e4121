/*
 * Declares custom URL schemes to Qt WebEngine and routes their requests to native factories. A
 * name goes through registerCustomScheme first; RegisterSchemeHandlerFactory refuses names that
 * are not in g_customSchemes. installFactorySchemes puts one FactorySchemeHandler per scheme on a
 * profile. That handler searches the shared g_factories list anew for each request, so a factory
 * exchanged later takes effect without another installation.
 */
#include "engine/schemes.h"

#include "engine/jobreply.h"
#include "engine/profile.h"
#include "engine/resourcehandler.h"
#include "engine/webengine.h"

#include <QList>
#include <QSet>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace engine {

namespace {

// Names are stored in lower case; lookups compare exactly, so callers lower the name first.
QSet<QString> g_customSchemes;

struct FactoryEntry
{
    QString scheme;
    // Empty matches every host of the scheme.
    QString domain;
    std::shared_ptr<SchemeHandlerFactory> factory;
};
QList<FactoryEntry> g_factories;

class FactorySchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        // The first match in order of registration answers. An entry with an empty domain placed
        // before one for a particular host therefore takes that host's requests too.
        for (const FactoryEntry &f : qAsConst(g_factories)) {
            if (f.scheme.compare(url.scheme(), Qt::CaseInsensitive) != 0)
                continue;
            if (!f.domain.isEmpty() && f.domain.compare(url.host(), Qt::CaseInsensitive) != 0)
                continue;
            Request request;
            request.url = url.toString(QUrl::FullyEncoded);
            request.method = QString::fromLatin1(job->requestMethod());
            // The factory gets a null browser here, so it has to work from the scheme and the
            // request alone.
            replyFromHandler(job, f.factory->Create(nullptr, url.scheme(), request), request);
            return;
        }
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
};

} // namespace

void registerCustomScheme(const QString &name, SchemeSyntax syntax, int defaultPort)
{
    const QByteArray lower = name.toLower().toLatin1();
    // A second registration of a name changes nothing: the syntax and port of the first one stay.
    if (g_customSchemes.contains(QString::fromLatin1(lower)))
        return;
    g_customSchemes.insert(QString::fromLatin1(lower));
    QWebEngineUrlScheme scheme(lower);
    switch (syntax) {
    case SchemeSyntax::Host:
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        break;
    case SchemeSyntax::HostAndPort:
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
        // The port is used for this syntax alone; for the other two defaultPort is ignored.
        scheme.setDefaultPort(defaultPort);
        break;
    case SchemeSyntax::Path:
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        break;
    }
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled
                    | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool isCustomScheme(const QString &scheme)
{
    return g_customSchemes.contains(scheme);
}

bool isEngineScheme(const QString &scheme)
{
    static const QSet<QString> known = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("about"),
        QStringLiteral("data"), QStringLiteral("blob"), QStringLiteral("qrc"), QStringLiteral("chrome"),
        QStringLiteral("devtools"), QStringLiteral("view-source"), QStringLiteral("javascript"),
    };
    return known.contains(scheme) || isCustomScheme(scheme);
}

bool RegisterSchemeHandlerFactory(const QString &schemeName, const QString &domainName,
                                  std::shared_ptr<SchemeHandlerFactory> factory)
{
    if (!factory || !g_customSchemes.contains(schemeName.toLower()))
        return false;
    for (FactoryEntry &f : g_factories) {
        // The same scheme and domain, whatever their case, replace the factory in place and keep
        // its position in the search order.
        if (f.scheme.compare(schemeName, Qt::CaseInsensitive) == 0
            && f.domain.compare(domainName, Qt::CaseInsensitive) == 0) {
            f.factory = std::move(factory);
            return true;
        }
    }
    g_factories.append({schemeName.toLower(), domainName, std::move(factory)});
    // A new entry may bring a scheme the default profile has no handler for yet, so the profile is
    // set up again. The replacement above returns before this, as its scheme was handled when the
    // entry was added.
    setUpProfile(defaultProfile());
    return true;
}

void installFactorySchemes(QWebEngineProfile *profile)
{
    for (const FactoryEntry &f : qAsConst(g_factories)) {
        const QByteArray name = f.scheme.toLower().toLatin1();
        // Two entries for one scheme with different domains share a handler, which tells the hosts
        // apart itself. The check also makes repeated calls on a profile harmless; the profile, as
        // parent, deletes the handler.
        if (!profile->urlSchemeHandler(name))
            profile->installUrlSchemeHandler(name, new FactorySchemeHandler(profile));
    }
}

} // namespace engine
