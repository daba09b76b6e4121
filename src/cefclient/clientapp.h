#pragma once
// The engine's application object: command-line switches for every process,
// the cookie-capable schemes, and the page side's delegates.
#include "engine/localresponder.h"
#include "engine/scriptcontext.h"

#include <QStringList>

#include <memory>
#include <vector>

class ClientApp : public engine::RenderProcessHandler, public std::enable_shared_from_this<ClientApp>
{
public:
    // Page-side callbacks, each with the application first.
    class RenderDelegate
    {
    public:
        virtual ~RenderDelegate() = default;
        virtual void OnRenderThreadCreated(ClientApp *app, const QVariantList &extraInfo) {}
        virtual void OnWebKitInitialized(ClientApp *app) {}
        virtual void OnBrowserCreated(ClientApp *app, engine::BrowserRef browser) {}
        virtual void OnBrowserDestroyed(ClientApp *app, engine::BrowserRef browser) {}
        virtual void OnContextCreated(ClientApp *app, engine::BrowserRef browser, const engine::FrameInfo &frame,
                                      engine::ScriptContextRef context) {}
        virtual void OnContextReleased(ClientApp *app, engine::BrowserRef browser, const engine::FrameInfo &frame,
                                       engine::ScriptContextRef context) {}
        virtual bool OnProcessMessageReceived(ClientApp *app, engine::BrowserRef browser,
                                              const engine::ProcessMessage &message) { return false; }
    };
    using RenderDelegateSet = std::vector<std::shared_ptr<RenderDelegate>>;

    ClientApp();
    ~ClientApp() override;

    // The scheme the browser serves itself ("PelLoMy"). Must run before the
    // QApplication exists.
    static void registerSchemes();

    // The address under which the local pages are served at their own http
    // address; the start addresses of the built-in profiles lie below it.
    static QString localPrefix();

    // Before the QApplication exists: switches for the engine's command line
    // (with the local pages' responder), the cookie-capable schemes; makes
    // this the page side's handler. Tests give the responder other limits.
    void startEngine(const engine::ResponderLimits &localLimits = engine::ResponderLimits());
    // Once the profile exists: hands the cookie-capable schemes to it.
    void OnContextInitialized();

    void OnBeforeCommandLineProcessing(const QString &processType, QStringList &commandLine);
    void OnRegisterCustomSchemes();

    QStringList cookieableSchemes() const { return m_cookieableSchemes; }
    const RenderDelegateSet &renderDelegates() const { return m_renderDelegates; }

    static void AddRenderDelegates(RenderDelegateSet &delegates);
    static void AddCustomSchemes(QStringList &cookieableSchemes);

    // engine::RenderProcessHandler
    void OnRenderThreadCreated(const QVariantList &extraInfo) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(engine::BrowserRef browser) override;
    void OnBrowserDestroyed(engine::BrowserRef browser) override;
    void OnContextCreated(engine::BrowserRef browser, const engine::FrameInfo &frame,
                          engine::ScriptContextRef context) override;
    void OnContextReleased(engine::BrowserRef browser, const engine::FrameInfo &frame,
                           engine::ScriptContextRef context) override;
    bool OnProcessMessageReceived(engine::BrowserRef browser, const engine::ProcessMessage &message) override;

private:
    RenderDelegateSet m_renderDelegates;
    QStringList m_cookieableSchemes;
    bool m_servesLocalPages = false;
};
