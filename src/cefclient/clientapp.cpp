/*
 * Prepares the engine's environment before the Qt application exists and passes page-side events
 * on to a list of delegates. startEngine extends the engine's flag variable, starts the responder
 * for local pages, collects the cookie-capable schemes and registers this object as the render
 * process handler. OnContextInitialized later turns the collected schemes into the profile's
 * cookie filter, so it has to follow startEngine. OnRenderThreadCreated fills the delegate list
 * that the other page callbacks walk in order.
 */
#include "cefclient/clientapp.h"

#include "cefclient/clienthandler.h"
#include "cefclient/renderdelegate.h"
#include "engine/localserving.h"
#include "engine/webengine.h"

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>

ClientApp::ClientApp() = default;

ClientApp::~ClientApp()
{
    // Only a start that succeeded is undone, so an object whose responder never ran leaves the
    // serving alone.
    if (m_servesLocalPages)
        engine::stopLocalServing();
    // A handler registered since by someone else stays; only this object's own registration is
    // cleared, so no dangling pointer remains.
    if (engine::renderProcessHandler() == this)
        engine::setRenderProcessHandler(nullptr);
}

void ClientApp::registerSchemes()
{
    engine::registerCustomScheme(QStringLiteral("PelLoMy"), engine::SchemeSyntax::Host);
}

void ClientApp::startEngine(const engine::ResponderLimits &localLimits)
{
    QStringList flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    OnBeforeCommandLineProcessing(QString(), flags);
    const auto source = [](const engine::Request &request) {
        return ClientHandler::GetResourceHandler(nullptr, request);
    };
    // One proxy script only: an earlier start's (inherited by a child process) goes.
    flags.erase(std::remove_if(flags.begin(), flags.end(),
                               [](const QString &f) { return f.startsWith(QLatin1String("--proxy-pac-url=")); }),
                flags.end());
    m_servesLocalPages = engine::startLocalServing(localPrefix(), source, localLimits);
    if (m_servesLocalPages)
        flags.append(engine::localServingSwitch());
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(QLatin1Char(' ')).toLocal8Bit());
    OnRegisterCustomSchemes();
    engine::setRenderProcessHandler(this);
}

QString ClientApp::localPrefix()
{
    return QStringLiteral("http://ui.oxa.example.com/local/");
}

void ClientApp::OnBeforeCommandLineProcessing(const QString &, QStringList &commandLine)
{
    // The inherited environment variable may hold the switch already; it is then not added a
    // second time.
    if (!commandLine.contains(QStringLiteral("--enable-npapi")))
        commandLine.append(QStringLiteral("--enable-npapi"));
}

void ClientApp::OnRegisterCustomSchemes()
{
    m_cookieableSchemes.append(QStringLiteral("http"));
    m_cookieableSchemes.append(QStringLiteral("https"));
    AddCustomSchemes(m_cookieableSchemes);
}

void ClientApp::OnContextInitialized()
{
    QWebEngineProfile *profile = engine::defaultProfile();
    if (!profile || !profile->cookieStore())
        return;
    // Cookies only for the cookie-capable schemes.
    const QStringList schemes = m_cookieableSchemes;
    // The filter owns a copy of the list, because the engine calls it on its IO thread, possibly
    // after this object is gone. The schemes are compared exactly: https passes, file does not.
    profile->cookieStore()->setCookieFilter([schemes](const QWebEngineCookieStore::FilterRequest &request) {
        return schemes.contains(request.origin.scheme());
    });
}

void ClientApp::AddRenderDelegates(RenderDelegateSet &delegates)
{
    performance_test::AddRenderDelegate(delegates);
}

void ClientApp::AddCustomSchemes(QStringList &)
{
}

void ClientApp::OnRenderThreadCreated(const QVariantList &extraInfo)
{
    AddRenderDelegates(m_renderDelegates);
    for (auto &d : m_renderDelegates)
        d->OnRenderThreadCreated(this, extraInfo);
}

void ClientApp::OnWebKitInitialized()
{
    for (auto &d : m_renderDelegates)
        d->OnWebKitInitialized(this);
}

void ClientApp::OnBrowserCreated(engine::BrowserRef browser)
{
    for (auto &d : m_renderDelegates)
        d->OnBrowserCreated(this, browser);
}

void ClientApp::OnBrowserDestroyed(engine::BrowserRef browser)
{
    for (auto &d : m_renderDelegates)
        d->OnBrowserDestroyed(this, browser);
}

void ClientApp::OnContextCreated(engine::BrowserRef browser, const engine::FrameInfo &frame,
                                 engine::ScriptContextRef context)
{
    for (auto &d : m_renderDelegates)
        d->OnContextCreated(this, browser, frame, context);
}

void ClientApp::OnContextReleased(engine::BrowserRef browser, const engine::FrameInfo &frame,
                                  engine::ScriptContextRef context)
{
    for (auto &d : m_renderDelegates)
        d->OnContextReleased(this, browser, frame, context);
}

bool ClientApp::OnProcessMessageReceived(engine::BrowserRef browser, const engine::ProcessMessage &message)
{
    // The first delegate that returns true ends the walk, so the order in the list decides who
    // gets a message that several could handle.
    for (auto &d : m_renderDelegates)
        if (d->OnProcessMessageReceived(this, browser, message))
            return true;
    return false;
}
