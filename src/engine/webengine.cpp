/*
 * Runs browsers on Qt WebEngine behind a Browser interface and turns Qt's signals, requests and
 * script calls into calls on a client. createBrowserImpl() builds a view, its page, the script
 * bridge, a request interceptor and a key filter; the view then keeps the browser object alive
 * until the widget goes. A web request the client answers itself is redirected to an internal
 * scheme, its handler waiting in a locked stash until the scheme handler collects it. Page scripts
 * reach native code over a web channel, one context per document. Schemes must be registered
 * before WebEngine starts, and factories for them come after that.
 */
#include "engine/webengine.h"

#include "engine/resourcehandler.h"
#include "engine/scriptcontext.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineContextMenuData>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <atomic>

namespace engine {

namespace {

// Stand in for http and https while the client answers a request. Both are lower case because QUrl
// lower-cases a scheme and isInternal() compares exactly.
const char kInternalHttp[] = "oxalocal";
const char kInternalHttps[] = "oxalocals";

// Goes null by itself when the profile is destroyed; defaultProfile() then falls back to Qt's own.
QPointer<QWebEngineProfile> g_profile;
QColor g_background;
// Lower-case names, the two internal schemes included once registerInternalSchemes() has run.
// Navigation to a scheme in this set is not treated as an external protocol.
QSet<QString> g_customSchemes;

// One registered factory. The scheme is stored in lower case; an empty domain matches any host.
struct FactoryEntry
{
    QString scheme;
    QString domain;
    std::shared_ptr<SchemeHandlerFactory> factory;
};
QList<FactoryEntry> g_factories;

// Handlers found by the request interceptor, waiting for the internal scheme
// handler to serve them (keyed by the internal address).
QMutex g_stashLock;
// A multi-hash because one address can be requested again before the first request is served; each
// of those requests has its own handler.
QMultiHash<QString, ResourceHandlerRef> g_stash;

// Adds the handler beside others under the same key. The size test comes before the insert, so the
// table can reach 513 entries and the next call empties it. A request still under way at that
// moment finds no handler and ends as not found.
void stash(const QString &key, const ResourceHandlerRef &handler)
{
    QMutexLocker lock(&g_stashLock);
    // Requests that were intercepted but never started leave entries behind.
    if (g_stash.size() > 512)
        g_stash.clear();
    g_stash.insert(key, handler);
}

// Internal addresses the interceptor redirected to, whose handler is stashed
// already; the redirected request passes the interceptor once more.
QHash<QString, int> g_redirected;

// Counts passes per address instead of keeping a flag: two requests for one address redirected
// before either comes back leave a count of 2, and each return trip uses up one.
void noteRedirect(const QString &key)
{
    QMutexLocker lock(&g_stashLock);
    if (g_redirected.size() > 512)
        g_redirected.clear();
    ++g_redirected[key];
}

// Uses up one pass noted by noteRedirect(). True means the request is the second trip of one
// already answered; false means the address was asked for directly under the internal scheme.
bool takeRedirect(const QString &key)
{
    QMutexLocker lock(&g_stashLock);
    auto it = g_redirected.find(key);
    if (it == g_redirected.end())
        return false;
    // The entry goes when its count reaches 0, so a key that is present stands for at least one
    // pass.
    if (--it.value() == 0)
        g_redirected.erase(it);
    return true;
}

// Hands a handler out once and forgets it. Where several wait under one address, the one stashed
// last comes first; null when none waits.
ResourceHandlerRef unstash(const QString &key)
{
    QMutexLocker lock(&g_stashLock);
    auto it = g_stash.find(key);
    if (it == g_stash.end())
        return nullptr;
    // The reference is copied before the erase, which destroys the entry it came from.
    ResourceHandlerRef h = it.value();
    g_stash.erase(it);
    return h;
}

bool isInternal(const QUrl &url)
{
    return url.scheme() == QLatin1String(kInternalHttp) || url.scheme() == QLatin1String(kInternalHttps);
}

// Answers a job from a handler: process, then headers, then body, all before returning. Each path
// ends in exactly one of fail, redirect or reply, so a new early return has to finish the job too.
void serve(QWebEngineUrlRequestJob *job, const ResourceHandlerRef &handler, Request request)
{
    // Shared with the handler, which may hold on to it after this call. A Cancel() made during
    // ProcessRequest() is seen by the test right after it.
    struct JobCallback : ResourceCallback
    {
        void Continue() override { continued = true; }
        void Cancel() override { cancelled = true; }
        bool continued = false;
        bool cancelled = false;
    };
    auto callback = std::make_shared<JobCallback>();
    // The test short-circuits, so a null handler is never called. A handler that declined or
    // cancelled is told to cancel before the job fails.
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
    // Looked at before the status, so a response with both a redirect and an error status is
    // followed as a redirect.
    if (!redirect.isEmpty()) {
        job->redirect(QUrl(redirect));
        return;
    }
    // The job knows error kinds, not status numbers: 404 becomes UrlNotFound, and 400, 403 or 500
    // become RequestFailed. The body of such a response is not read.
    if (response.status == 404) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (response.status >= 400) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    QByteArray mime = response.mimeType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : response.mimeType;
    // A handler with a ready device hands it over here, ownership included; otherwise the body is
    // copied block by block into a buffer.
    QIODevice *device = handler->takeBodyDevice();
    if (!device) {
        auto *buffer = new QBuffer;
        QByteArray body;
        char block[16384];
        int read = 0;
        // Ends at the first false or at a read of 0. Bytes reported together with false are
        // dropped, so a handler has to return true with its last block. A body of 40000 bytes,
        // with full blocks, arrives as 16384, 16384 and 7232.
        while (handler->ReadResponse(block, int(sizeof block), read, callback) && read > 0)
            body.append(block, read);
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }
    // The engine reads the device after this function has returned, so it has to live as long as
    // the job and is deleted with it.
    device->setParent(job);
    job->reply(mime, device);
}

// Serves the addresses that the interceptor redirected or let through, with the handler it left in
// the stash.
class InternalSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        // Has to be spelled as internalUrlFor() spells it, fully encoded, or the lookup misses.
        const QString key = job->requestUrl().toString(QUrl::FullyEncoded);
        ResourceHandlerRef handler = unstash(key);
        if (!handler) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        Request request;
        // The handler is shown the http or https address it was chosen for, not the internal one.
        request.url = originalUrlFor(key);
        request.method = QString::fromLatin1(job->requestMethod());
        serve(job, handler, request);
    }
};

// Serves the custom schemes that have a factory. The table is searched at each request, so a
// factory replaced later takes effect with the next request.
class FactorySchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        // The first match in order of registration wins: an entry with an empty domain that was
        // added before one for a particular host also takes that host's requests.
        for (const FactoryEntry &f : qAsConst(g_factories)) {
            if (f.scheme.compare(url.scheme(), Qt::CaseInsensitive) != 0)
                continue;
            if (!f.domain.isEmpty() && f.domain.compare(url.host(), Qt::CaseInsensitive) != 0)
                continue;
            Request request;
            request.url = url.toString(QUrl::FullyEncoded);
            request.method = QString::fromLatin1(job->requestMethod());
            // A factory that returns null makes serve() fail the job; the search does not go on to
            // later entries.
            serve(job, f.factory->Create(nullptr, url.scheme(), request), request);
            return;
        }
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
};

// Qt takes one handler per scheme and profile, hence the test. The handler is a child of the
// profile and goes with it.
void installFactoryScheme(QWebEngineProfile *profile, const QString &scheme)
{
    const QByteArray name = scheme.toLower().toLatin1();
    if (!profile->urlSchemeHandler(name))
        profile->installUrlSchemeHandler(name, new FactorySchemeHandler(profile));
}

class WebBrowser;
WebBrowser *browserOfPage(QWebEnginePage *page);

void setUpProfile(QWebEngineProfile *profile);

} // namespace

// Qt requires this before the application object and WebEngine are set up. A name registered once
// keeps its first syntax and port; a repeat in any letter case is ignored.
void registerCustomScheme(const QString &name, SchemeSyntax syntax, int defaultPort)
{
    const QByteArray lower = name.toLower().toLatin1();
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
        // Just this syntax has a port, so defaultPort is ignored for the other two.
        scheme.setDefaultPort(defaultPort);
        break;
    case SchemeSyntax::Path:
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        break;
    }
    // Secure, so that a page under the scheme counts as a secure context. The content policy is
    // ignored because a page whose policy names https hosts could otherwise block a resource
    // redirected to the internal scheme.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled
                    | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The default ports are those of http and https, so an internal address without a port means the
// same endpoint as the original.
void registerInternalSchemes()
{
    registerCustomScheme(QString::fromLatin1(kInternalHttp), SchemeSyntax::HostAndPort, 80);
    registerCustomScheme(QString::fromLatin1(kInternalHttps), SchemeSyntax::HostAndPort, 443);
}

// Stores the profile without setting it up; that happens with the next browser or the next newly
// added factory.
void setDefaultProfile(QWebEngineProfile *profile)
{
    g_profile = profile;
}

QWebEngineProfile *defaultProfile()
{
    return g_profile ? g_profile.data() : QWebEngineProfile::defaultProfile();
}

// Read when a page is created: pages that exist keep their colour, and an invalid colour leaves
// Qt's default.
void setPageBackgroundColor(const QColor &color)
{
    g_background = color;
}

// Fails for a null factory and for a scheme not registered beforehand. The same scheme and domain,
// in any letter case, replaces the earlier factory; a new pair is appended.
bool RegisterSchemeHandlerFactory(const QString &schemeName, const QString &domainName,
                                  std::shared_ptr<SchemeHandlerFactory> factory)
{
    if (!factory || !g_customSchemes.contains(schemeName.toLower()))
        return false;
    for (FactoryEntry &f : g_factories) {
        if (f.scheme.compare(schemeName, Qt::CaseInsensitive) == 0
            && f.domain.compare(domainName, Qt::CaseInsensitive) == 0) {
            // No profile work is needed here: the installed handler looks the factory up in this
            // table.
            f.factory = std::move(factory);
            return true;
        }
    }
    g_factories.append({schemeName.toLower(), domainName, std::move(factory)});
    // Installs the scheme on the default profile at once. Another profile gets it when
    // setUpProfile() next runs for it.
    setUpProfile(defaultProfile());
    return true;
}

// Swaps just the scheme, http for oxalocal and https for oxalocals; host, port, path and query
// stay. Other text comes back unchanged. The result is the key of the stash, so both sides must
// use this same encoding.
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

// The way back from internalUrlFor(), used wherever an address is shown to the client. Text that
// is not an internal address is returned as it came, without being re-encoded.
QString originalUrlFor(const QString &text)
{
    QUrl url(text);
    if (!isInternal(url))
        return text;
    const bool secure = url.scheme() == QLatin1String(kInternalHttps);
    url.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
    // A port equal to the scheme's default is dropped: oxalocals with port 443 becomes https
    // without a port, while 8443 stays. QUrl uses -1 for no port.
    if (url.port() == (secure ? 443 : 80))
        url.setPort(-1);
    return url.toString(QUrl::FullyEncoded);
}

namespace {

// ---------------------------------------------------------------------------
// The page bridge: one per page, published on the page's QWebChannel.

class WebScriptContext;

// Native end of the script bridge. The page's script announces its context, invokes functions by
// name and reports when it goes; the signals carry calls the other way.
class PageBridge : public QObject
{
    Q_OBJECT
public:
    explicit PageBridge(WebBrowser *browser, QObject *parent) : QObject(parent), m_browser(browser) {}

    Q_INVOKABLE void contextCreated(const QString &context, bool mainFrame);
    Q_INVOKABLE void invoke(const QString &context, const QString &name, const QJsonArray &args);
    Q_INVOKABLE void contextReleased(const QString &context);

    // For the cases where the page cannot report its own end: the browser is destroyed or the
    // render process died.
    void releaseAll();

signals:
    // Both signals go out to every document listening on the channel, and a document ignores those
    // whose context is not its own.
    void callFunction(const QString &context, int functionId, const QJsonArray &args);
    void releaseFunctions(const QString &context, const QJsonArray &functionIds);

private:
    void release(const QString &context);
    WebBrowser *m_browser;
    // Keyed by the id the page's script made up. Native code may hold a context longer than this
    // table; by then it has been marked released.
    QHash<QString, std::shared_ptr<WebScriptContext>> m_contexts;
};

// Native view of one document's script context. It sends to the page through the bridge's signals
// and stores no functions itself, just their numbers.
class WebScriptContext : public ScriptContext
{
public:
    WebScriptContext(const QString &id, const BrowserRef &browser, bool mainFrame, PageBridge *bridge)
        : ScriptContext(id, browser, mainFrame), m_bridge(bridge)
    {
    }

    // The empty result is returned also when nothing was sent, so a caller cannot tell a call
    // under way from one dropped on a dead context.
    std::optional<bool> CallFunction(int functionId, const QJsonArray &arguments) override
    {
        // The page runs the function asynchronously; its result is not known here.
        if (m_bridge && IsValid())
            emit m_bridge->callFunction(id(), functionId, arguments);
        return std::nullopt;
    }

    // Lets the page delete functions it kept under these numbers, so that they can be collected.
    // For a context that has ended there is nothing left to delete.
    void ReleaseFunctions(const QList<int> &ids) override
    {
        if (!m_bridge || !IsValid())
            return;
        QJsonArray a;
        for (int i : ids)
            a.append(i);
        emit m_bridge->releaseFunctions(id(), a);
    }

private:
    // Goes null with the page, since a context held by native code can outlive the bridge.
    QPointer<PageBridge> m_bridge;
};

// ---------------------------------------------------------------------------

class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}
    // Null until createBrowserImpl() sets it. The overrides check it and fall back to Qt's
    // behaviour or refuse.
    WebBrowser *owner = nullptr;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
};

class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent) : QWebEngineView(parent) {}
    ~WebView() override;
    WebBrowser *owner = nullptr;
    // The view keeps its browser alive; a view that goes away closes it.
    std::shared_ptr<WebBrowser> keep;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
};

// Asks the client about web requests and sends those it wants to answer to the internal scheme.
class LocalInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    LocalInterceptor(WebBrowser *browser, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_browser(browser) {}
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    WebBrowser *m_browser;
};

// Offers key events to the client before the watched widget handles them.
class KeyFilter : public QObject
{
public:
    KeyFilter(WebBrowser *browser, QObject *parent) : QObject(parent), m_browser(browser) {}
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WebBrowser *m_browser;
};

// Lets the client edit a QMenu through the MenuModel interface. A command id is kept as the
// action's data, which is where the menu's triggered slot reads it back.
class QMenuModel : public MenuModel
{
public:
    explicit QMenuModel(QMenu *menu) : m_menu(menu) {}
    // Deletes the wrappers of submenus, not the menus: those belong to the parent menu and are
    // still needed when this model is gone.
    ~QMenuModel() override { qDeleteAll(m_subs); }
    int GetCount() const override { return m_menu->actions().size(); }
    void Clear() override { m_menu->clear(); }
    void AddSeparator() override { m_menu->addSeparator(); }
    void AddItem(int id, const QString &label) override { m_menu->addAction(label)->setData(id); }
    void AddCheckItem(int id, const QString &label) override
    {
        QAction *a = m_menu->addAction(label);
        a->setData(id);
        a->setCheckable(true);
    }
    void AddRadioItem(int id, const QString &label, int group) override
    {
        // A reference into the hash, so the group made on first use is stored there. A
        // QActionGroup is exclusive, which gives the radio behaviour. Each model has its own
        // table: group 1 of a submenu is not group 1 of its parent.
        QActionGroup *&g = m_groups[group];
        if (!g)
            g = new QActionGroup(m_menu);
        QAction *a = m_menu->addAction(label);
        a->setData(id);
        a->setCheckable(true);
        g->addAction(a);
    }
    MenuModel *AddSubMenu(int id, const QString &label) override
    {
        QMenu *sub = m_menu->addMenu(label);
        sub->menuAction()->setData(id);
        // The returned pointer is owned by this model and ends with it.
        m_subs.append(new QMenuModel(sub));
        return m_subs.last();
    }
    // Reaches items in submenus as well; an unknown id does nothing.
    void SetChecked(int id, bool checked) override
    {
        if (QAction *a = find(m_menu, id))
            a->setChecked(checked);
    }

private:
    static QAction *find(QMenu *menu, int id)
    {
        for (QAction *a : menu->actions()) {
            // An action without data, such as a separator, would read as 0 and be taken for id 0,
            // so validity is tested first.
            if (a->data().isValid() && a->data().toInt() == id)
                return a;
            if (a->menu())
                if (QAction *s = find(a->menu(), id))
                    return s;
        }
        return nullptr;
    }
    QMenu *m_menu;
    QList<QMenuModel *> m_subs;
    QHash<int, QActionGroup *> m_groups;
};

// ---------------------------------------------------------------------------

class WebBrowser : public Browser
{
public:
    WebBrowser(bool popup, ClientRef client) : Browser(popup), client(std::move(client)) {}

    // Set straight after construction. Until then ref() is null, so no callback may run before it
    // is set.
    std::weak_ptr<WebBrowser> self;
    ClientRef client;
    // The widgets belong to Qt's parent-child tree, and these pointers go null when it deletes
    // them. That is why methods test page or view before use.
    QPointer<WebView> view;
    QPointer<WebPage> page;
    QPointer<PageBridge> bridge;
    // Weak, because the DevTools browser is kept alive by its own view and can be closed on its
    // own.
    std::weak_ptr<Browser> devTools;
    // Set once in destroy() and not cleared. Qt can still deliver events between that and the
    // deletion of the view, so callbacks test it.
    bool closed = false;
    // Tells a failed load that StopLoad() caused from any other failure; cleared when the next
    // load starts.
    bool stopRequested = false;
    bool cursorChangeDisabled = false;

    BrowserRef ref() const { return self.lock(); }

    QString mainFrameUrl() const override
    {
        return page ? originalUrlFor(page->url().toString(QUrl::FullyEncoded)) : QString();
    }
    // Does nothing once the browser is closed or its page is gone, as do the history, reload, stop
    // and script calls below.
    void LoadURL(const QString &url) override
    {
        if (page && !closed)
            page->load(QUrl(url));
    }
    void GoBack() override
    {
        if (page && !closed)
            page->triggerAction(QWebEnginePage::Back);
    }
    void GoForward() override
    {
        if (page && !closed)
            page->triggerAction(QWebEnginePage::Forward);
    }
    void Reload() override
    {
        if (page && !closed)
            page->triggerAction(QWebEnginePage::Reload);
    }
    void StopLoad() override
    {
        if (page && !closed) {
            stopRequested = true;
            page->triggerAction(QWebEnginePage::Stop);
        }
    }
    void ExecuteJavaScript(const QString &script) override
    {
        if (page && !closed)
            page->runJavaScript(script);
    }
    // Forced, the browser is gone for its client when this returns. Otherwise the page is asked,
    // and a page whose unload handler objects may stay open; the close goes on in the
    // windowCloseRequested slot.
    void CloseBrowser(bool force) override
    {
        if (closed || !page)
            return;
        if (force)
            destroy();
        else
            page->triggerAction(QWebEnginePage::RequestClose); // runs unload handlers, then windowCloseRequested
    }
    bool IsClosed() const override { return closed; }

    // May be called from another thread: the message is then copied and posted to the main thread.
    // On the main thread the handler runs before this returns.
    void SendProcessMessage(const ProcessMessage &message) override
    {
        if (QThread::currentThread() != qApp->thread()) {
            std::weak_ptr<WebBrowser> weak = self;
            // Tied to the page, the posted call is dropped by Qt when the page is deleted first.
            // The weak reference covers a browser that ends in between.
            QObject *context = page ? static_cast<QObject *>(page.data()) : qApp;
            QMetaObject::invokeMethod(context, [weak, message] {
                if (auto b = weak.lock())
                    b->SendProcessMessage(message);
            }, Qt::QueuedConnection);
            return;
        }
        if (closed)
            return;
        if (RenderProcessHandler *h = startRenderProcess())
            h->OnProcessMessageReceived(ref(), message);
    }
    void SendToBrowserProcess(const ProcessMessage &message) override
    {
        if (!closed && client)
            client->OnProcessMessageReceived(ref(), message);
    }

    QWidget *hostWidget() const override { return view; }
    void SetFocus(bool focus) override
    {
        if (view && focus)
            view->setFocus();
    }
    void SetMouseCursorChangeDisabled(bool disabled) override
    {
        cursorChangeDisabled = disabled;
        if (view && disabled)
            view->setCursor(view->cursor()); // a fixed cursor stays whatever the page asks
    }
    void ShowDevTools(const ClientRef &devClient, const QPoint &inspectAt) override;
    // Forced, so the DevTools page is not asked and runs no unload handlers first.
    void CloseDevTools() override
    {
        if (auto d = devTools.lock())
            d->CloseBrowser(true);
    }

    // The one place where a browser ends; a second call returns at once. The client hears first,
    // then the script contexts are released, then the render process handler is told, and the view
    // goes last.
    void destroy()
    {
        if (closed)
            return;
        // Holds the browser through the callbacks below, in which others may drop their
        // references.
        BrowserRef keep = ref();
        // Set before any callback, so a client that calls CloseBrowser() from OnBeforeClose() does
        // not start this again.
        closed = true;
        if (client)
            client->OnBeforeClose(keep);
        if (bridge)
            bridge->releaseAll();
        if (RenderProcessHandler *h = renderProcessHandler())
            h->OnBrowserDestroyed(keep);
        // Deferred, since this can run inside a signal of the view's own page. The view's
        // destructor calls destroy() again and finds the browser closed.
        if (view)
            view->deleteLater();
    }

    FrameInfo mainFrame() const
    {
        FrameInfo f;
        f.isMain = true;
        f.url = mainFrameUrl();
        return f;
    }
    void loadingState(bool loading)
    {
        if (closed || !page || !client)
            return;
        client->OnLoadingStateChange(ref(), loading, page->history()->canGoBack(), page->history()->canGoForward());
    }
};

// Null for a null page and for a page of another class, such as PopupCatcher.
WebBrowser *browserOfPage(QWebEnginePage *page)
{
    auto *p = qobject_cast<WebPage *>(page);
    return p ? p->owner : nullptr;
}

// Passes on the first answer and ignores later ones, so a caller can refuse as a fallback without
// knowing whether the client has already answered.
class AllowOnce : public AllowCallback
{
public:
    explicit AllowOnce(std::function<void(bool)> f) : m_f(std::move(f)) {}
    void Continue(bool allow) override
    {
        if (m_f) {
            // Moved out and cleared before the call, so an answer given from inside f finds
            // nothing to run.
            auto f = std::move(m_f);
            m_f = nullptr;
            f(allow);
        }
    }

private:
    std::function<void(bool)> m_f;
};

// Carries the client's decision on one download: a path accepts it, an empty path cancels it, and
// later answers are ignored.
class DownloadOnce : public DownloadCallback
{
public:
    DownloadOnce(QWebEngineDownloadItem *item, QWidget *parent) : m_item(item), m_parent(parent) {}
    void Continue(const QString &path, bool showDialog) override
    {
        if (!m_item || m_done)
            return;
        // Set before the dialog opens, because the dialog runs an event loop in which another
        // answer could arrive.
        m_done = true;
        QString target = path;
        if (showDialog)
            target = QFileDialog::getSaveFileName(m_parent, QString(), path);
        // Empty when the user cancelled the dialog. The item is tested again because it may have
        // been deleted while the dialog was open.
        if (target.isEmpty() || !m_item) {
            if (m_item)
                m_item->cancel();
            return;
        }
        // Qt wants folder and name apart: /tmp/a.pdf gives /tmp and a.pdf. Both have to be set
        // before accept(), after which they can no longer be changed.
        const QFileInfo info(target);
        m_item->setDownloadDirectory(info.absolutePath());
        m_item->setDownloadFileName(info.fileName());
        m_item->accept();
    }

private:
    QPointer<QWebEngineDownloadItem> m_item;
    QPointer<QWidget> m_parent;
    bool m_done = false;
};

// Profiles that have their internal handlers and download slot. An entry goes with its profile, so
// a new one at the same address is set up again.
QSet<QWebEngineProfile *> g_setUp;

// Can be called any number of times. Factory schemes are gone through on every call, since some
// may be new; what follows is done once per profile, as a second download connection would ask the
// client twice.
void setUpProfile(QWebEngineProfile *profile)
{
    if (!profile)
        return;
    for (const FactoryEntry &f : qAsConst(g_factories))
        installFactoryScheme(profile, f.scheme);
    if (g_setUp.contains(profile))
        return;
    g_setUp.insert(profile);
    QObject::connect(profile, &QObject::destroyed, [profile] { g_setUp.remove(profile); });
    for (const char *s : {kInternalHttp, kInternalHttps})
        if (!profile->urlSchemeHandler(s))
            profile->installUrlSchemeHandler(s, new InternalSchemeHandler(profile));
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadItem *item) {
        // A download without a page, or from a page that is not ours, yields null and is left
        // unaccepted.
        WebBrowser *b = browserOfPage(item->page());
        if (!b || b->closed || !b->client)
            return; // not accepted: the download is cancelled
        b->client->OnBeforeDownload(b->ref(), item->downloadFileName(),
                                    std::make_shared<DownloadOnce>(item, b->view));
    });
}

// Built once and shared by the pages. A document picks a random context id, queues calls until the
// channel is up, then announces the context before sending the queue, since invoke() drops unknown
// contexts. Values travel as type and value; arrays and objects as their type alone. A first
// cefQuery with request 'x' and just onSuccess sends string 'x', boolean false, function 1,
// undefined and int 1.
QString bridgeScript()
{
    static QString script;
    if (!script.isEmpty())
        return script;
    // Qt's own client for the channel, built into the QtWebChannel library. It is placed inside
    // the same function, so the page does not see its names.
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelJs.open(QIODevice::ReadOnly);
    // The page's side: window.setMessageCallback, cefQuery and cefQueryCancel
    // forward to native window functions of this document's context; page
    // functions stay in the page and are named by number.
    script = QStringLiteral("(function(){'use strict';\n"
                            "if (window.__oxaBridge || typeof qt === 'undefined' || !qt.webChannelTransport) return;\n"
                            "Object.defineProperty(window, '__oxaBridge', {value: true});\n")
        + QString::fromUtf8(channelJs.readAll())
        + QStringLiteral(R"JS(
var r = new Uint32Array(2); crypto.getRandomValues(r);
var ctx = r[0].toString(36) + '.' + r[1].toString(36) + '.' + Date.now().toString(36);
var fns = {}, nextFn = 1, nextQuery = 0, bridge = null, queue = [];
function enc(v) {
  var t = typeof v;
  if (t === 'function') { var id = nextFn++; fns[id] = v; return {t: 'function', v: id}; }
  if (v === null) return {t: 'null'};
  if (t === 'string' || t === 'boolean') return {t: t, v: v};
  if (t === 'number') return {t: Number.isInteger(v) ? 'int' : 'double', v: v};
  if (Array.isArray(v)) return {t: 'array'};
  return {t: t};
}
function native(name) {
  return function() {
    var a = [];
    for (var i = 0; i < arguments.length; i++) a.push(enc(arguments[i]));
    if (bridge) bridge.invoke(ctx, name, a); else queue.push([name, a]);
  };
}
window.setMessageCallback = native('setMessageCallback');
var query = native('cefQuery'), cancel = native('cefQueryCancel');
window.cefQuery = function(o) {
  if (!o || typeof o !== 'object' || typeof o.request !== 'string') throw new Error('Invalid cefQuery arguments');
  var id = ++nextQuery;
  query(o.request, !!o.persistent, typeof o.onSuccess === 'function' ? o.onSuccess : undefined,
        typeof o.onFailure === 'function' ? o.onFailure : undefined, id);
  return id;
};
window.cefQueryCancel = function(id) { cancel(id); };
new QWebChannel(qt.webChannelTransport, function(channel) {
  var b = channel.objects.oxaBridge;
  b.callFunction.connect(function(c, id, args) {
    if (c !== ctx) return;
    var f = fns[id];
    if (typeof f !== 'function') return;
    try { f.apply(null, args); } catch (e) {}
  });
  b.releaseFunctions.connect(function(c, ids) {
    if (c !== ctx) return;
    for (var i = 0; i < ids.length; i++) delete fns[ids[i]];
  });
  bridge = b;
  b.contextCreated(ctx, window === window.top);
  for (var i = 0; i < queue.length; i++) b.invoke(ctx, queue[i][0], queue[i][1]);
  queue = [];
});
window.addEventListener('pagehide', function() { if (bridge) bridge.contextReleased(ctx); });
})();
)JS");
    return script;
}

// Builds and shows a browser, then starts its first load. Bridge, interceptor and slots have to be
// in place before the load, or the first document would miss them.
BrowserRef createBrowserImpl(QWidget *parent, const QRect &rect, const ClientRef &client, const QString &url,
                             const BrowserSettings &settings, bool popup, QWebEnginePage *inspected)
{
    QWebEngineProfile *profile = defaultProfile();
    setUpProfile(profile);

    auto browser = std::make_shared<WebBrowser>(popup, client);
    // ref() works from here on; the slots and handlers below depend on it.
    browser->self = browser;
    WebBrowser *b = browser.get();

    auto *view = new WebView(parent);
    view->owner = b;
    // Child of the view. The bridge, channel and interceptor are in turn children of the page, so
    // deleting the view takes down the lot.
    auto *page = new WebPage(profile, view);
    page->owner = b;
    b->view = view;
    b->page = page;
    if (g_background.isValid())
        page->setBackgroundColor(g_background);

    QWebEngineSettings *s = page->settings();
    // For these settings 0 keeps the engine's default, 1 turns the feature on and any other value
    // turns it off.
    if (settings.universal_access_from_file_urls)
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, settings.universal_access_from_file_urls == 1);
    if (settings.file_access_from_file_urls)
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, settings.file_access_from_file_urls == 1);
    if (settings.tab_to_links)
        s->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, settings.tab_to_links == 1);
    // Unknown schemes are put to the client (OnProtocolExecution), never opened by the engine itself.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    auto *bridge = new PageBridge(b, page);
    b->bridge = bridge;
    auto *channel = new QWebChannel(page);
    // The page's script looks the bridge up under this very name, so the two have to change
    // together.
    channel->registerObject(QStringLiteral("oxaBridge"), bridge);
    page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("oxa-bridge"));
    // At document creation, so that cefQuery exists before the page's own scripts run; in the main
    // world, so that those scripts can see it and the channel's transport is there; in subframes
    // too, each with its own context.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(bridgeScript());
    page->scripts().insert(script);

    page->setUrlRequestInterceptor(new LocalInterceptor(b, page));
    view->setPage(page);
    // With a parent, the filter watches the parent instead of the view. It belongs to the view, so
    // it goes with the browser even when the parent lives on.
    QWidget *keyTarget = parent ? parent : static_cast<QWidget *>(view);
    keyTarget->installEventFilter(new KeyFilter(b, view));

    // The slots hold the browser weakly, so they do not prolong its life and find null once it is
    // gone.
    std::weak_ptr<WebBrowser> weak = browser;
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [weak] {
        if (auto b = weak.lock()) {
            // A stop asked for during an earlier load must not make this one's failure look like
            // an abort.
            b->stopRequested = false;
            b->loadingState(true);
        }
    });
    // On failure the client gets the error, then the end of the load, then the loading state; on
    // success just the last two.
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [weak](bool ok) {
        auto b = weak.lock();
        if (!b || b->closed || !b->client)
            return;
        const FrameInfo frame = b->mainFrame();
        // The numbers and names are Chromium's: -3 for an abort, -2 for a general failure. The
        // actual cause is not known here.
        if (!ok) {
            const bool aborted = b->stopRequested;
            b->client->OnLoadError(b->ref(), frame, aborted ? -3 : -2,
                                   aborted ? QStringLiteral("ERR_ABORTED") : QStringLiteral("ERR_FAILED"), frame.url);
        }
        // Tested again because the client may have closed the browser in OnLoadError(). The HTTP
        // status is not known either: 200 stands for success and 0 for failure.
        if (!b->closed)
            b->client->OnLoadEnd(b->ref(), frame, ok ? 200 : 0);
        b->loadingState(false);
    });
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, page, [weak] {
        auto b = weak.lock();
        if (!b || b->closed)
            return;
        // True from DoClose() means the client takes care of the close and the browser stays for
        // now; false, or no client, ends it here.
        if (!b->client || !b->client->DoClose(b->ref()))
            b->destroy();
    });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                     [weak](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                         auto b = weak.lock();
                         if (!b || b->closed || status == QWebEnginePage::NormalTerminationStatus)
                             return;
                         // A dead process sends no pagehide, so the contexts are released from
                         // this side before the client is told.
                         if (b->bridge)
                             b->bridge->releaseAll();
                         TerminationStatus t = status == QWebEnginePage::KilledTerminationStatus
                             ? TerminationStatus::WasKilled
                             : status == QWebEnginePage::CrashedTerminationStatus ? TerminationStatus::Crashed
                                                                                   : TerminationStatus::AbnormalTermination;
                         if (b->client)
                             b->client->OnRenderProcessTerminated(b->ref(), t);
                     });
    QObject::connect(page, &QWebEnginePage::quotaRequested, page, [weak](QWebEngineQuotaRequest request) {
        auto b = weak.lock();
        // The request is copied into the callback, so the client can answer after this slot has
        // returned.
        auto cb = std::make_shared<AllowOnce>([request](bool allow) mutable {
            if (allow)
                request.accept();
            else
                request.reject();
        });
        // False from the client means it does not decide, and the request is refused. If it had
        // answered already, AllowOnce ignores this second answer.
        if (!b || b->closed || !b->client
            || !b->client->OnQuotaRequest(b->ref(), request.origin().toString(), request.requestedSize(), cb))
            cb->Continue(false);
    });
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [weak, page](const QUrl &origin, QWebEnginePage::Feature feature) {
                         auto b = weak.lock();
                         // Requests for features other than geolocation are left unanswered here.
                         if (!b || b->closed || !b->client || feature != QWebEnginePage::Geolocation)
                             return;
                         // The answer may come after the page is gone, and is then dropped.
                         QPointer<QWebEnginePage> p = page;
                         auto cb = std::make_shared<AllowOnce>([p, origin, feature](bool allow) {
                             if (p)
                                 p->setFeaturePermission(origin, feature,
                                                         allow ? QWebEnginePage::PermissionGrantedByUser
                                                               : QWebEnginePage::PermissionDeniedByUser);
                         });
                         if (!b->client->OnRequestGeolocationPermission(b->ref(), origin.toString(), cb))
                             cb->Continue(false);
                     });
    // From here the view owns the browser, and the caller may drop the returned reference. The
    // cycle between them is broken by the view's destructor.
    view->keep = browser;

    // Makes this page the DevTools front end of the other. It loads its own address, so the load
    // below is skipped.
    if (inspected)
        page->setInspectedPage(inspected);
    view->setGeometry(rect);
    // A top-level window with an empty rectangle, as pop-ups and DevTools pass, opens at 800 by
    // 600.
    if (!parent) {
        view->resize(rect.size().isEmpty() ? QSize(800, 600) : rect.size());
        if (inspected)
            view->setWindowTitle(QStringLiteral("Dev Tools"));
    }
    view->show();
    if (!inspected)
        page->load(QUrl(url));

    if (RenderProcessHandler *h = startRenderProcess())
        h->OnBrowserCreated(browser);
    // Creation completes from the event loop, as the caller expects.
    QTimer::singleShot(0, view, [weak] {
        auto b = weak.lock();
        if (b && !b->closed && b->client)
            b->client->OnAfterCreated(b->ref());
    });
    return browser;
}

// Brings an open DevTools window to the front, or makes one when there is none or the last was
// closed.
void WebBrowser::ShowDevTools(const ClientRef &devClient, const QPoint &inspectAt)
{
    if (closed || !page)
        return;
    BrowserRef existing = devTools.lock();
    if (!existing || existing->IsClosed()) {
        existing = createBrowserImpl(nullptr, QRect(), devClient, QString(), BrowserSettings(), true, page);
        devTools = existing;
    } else if (QWidget *w = existing->hostWidget()) {
        w->raise();
        w->activateWindow();
    }
    // The point's coordinates are not passed on: any point but (0, 0) asks for inspection, and Qt
    // picks the element.
    if (!inspectAt.isNull())
        page->triggerAction(QWebEnginePage::InspectElement); // the element under the context menu
}

// ---------------------------------------------------------------------------

void PageBridge::contextCreated(const QString &context, bool mainFrame)
{
    BrowserRef browser = m_browser->ref();
    if (!browser || m_browser->closed || context.isEmpty() || m_contexts.contains(context))
        return;
    if (mainFrame) {
        // A new main document: every context of the old one is gone.
        const QStringList old = m_contexts.keys();
        // Runs over a copy of the keys, as release() removes entries while the loop goes on.
        for (const QString &c : old)
            release(c);
    }
    auto ctx = std::make_shared<WebScriptContext>(context, browser, mainFrame, this);
    // Entered before the handler is told, so that a handler which closes the browser has this
    // context released as well.
    m_contexts.insert(context, ctx);
    FrameInfo frame;
    frame.isMain = mainFrame;
    frame.url = m_browser->mainFrameUrl();
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnContextCreated(browser, frame, ctx);
}

// A call for a context that is unknown or already released is dropped without notice. The local
// reference keeps the context alive if native code releases it during the call.
void PageBridge::invoke(const QString &context, const QString &name, const QJsonArray &args)
{
    auto ctx = m_contexts.value(context);
    if (!ctx)
        return;
    ScriptValueList values;
    for (const QJsonValue &v : args)
        values.append(ScriptValue::fromJson(v));
    ctx->invokeFromPage(ctx, name, values);
}

void PageBridge::contextReleased(const QString &context)
{
    release(context);
}

// Takes the context out first, so a nested or repeated release finds nothing and the handler hears
// of it once. It is marked released before the handler sees it.
void PageBridge::release(const QString &context)
{
    auto ctx = m_contexts.take(context);
    if (!ctx)
        return;
    ctx->markReleased();
    FrameInfo frame;
    frame.isMain = ctx->isMainFrame();
    frame.url = m_browser->mainFrameUrl();
    if (RenderProcessHandler *h = renderProcessHandler())
        h->OnContextReleased(m_browser->ref(), frame, ctx);
}

void PageBridge::releaseAll()
{
    const QStringList all = m_contexts.keys();
    for (const QString &c : all)
        release(c);
}

// ---------------------------------------------------------------------------

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (!owner || owner->closed || !owner->client)
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    static const QSet<QString> known = {
        QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("about"),
        QStringLiteral("data"), QStringLiteral("blob"), QStringLiteral("qrc"), QStringLiteral("chrome"),
        QStringLiteral("devtools"), QStringLiteral("view-source"), QStringLiteral("javascript"),
    };
    const QString scheme = url.scheme().toLower();
    FrameInfo frame;
    frame.isMain = isMainFrame;
    if (!known.contains(scheme) && !g_customSchemes.contains(scheme)) {
        const QString address = url.toString(QUrl::FullyEncoded);
        // Starts as false, so a client that leaves it alone keeps the address from being opened
        // outside. The load error is reported in both cases, as the page itself does not navigate.
        bool allow = false;
        owner->client->OnProtocolExecution(owner->ref(), address, allow);
        if (allow)
            QDesktopServices::openUrl(url);
        frame.url = address;
        owner->client->OnLoadError(owner->ref(), frame, -302, QStringLiteral("ERR_UNKNOWN_URL_SCHEME"), address);
        return false;
    }
    // The client sees the web address even when the navigation goes to its internal form.
    frame.url = originalUrlFor(url.toString(QUrl::FullyEncoded));
    // The sense is reversed: true from the client means it cancels.
    if (owner->client->OnBeforeBrowse(owner->ref(), frame, frame.url, false))
        return false;
    return true;
}

// A page that only learns where a new window was meant to go; the client then
// refuses it or lets a pop-up browser open there.
class PopupCatcher : public QWebEnginePage
{
public:
    PopupCatcher(QWebEngineProfile *profile, std::weak_ptr<WebBrowser> opener)
        : QWebEnginePage(profile), m_opener(std::move(opener))
    {
        // A window that gets no address within 30 seconds would leave this page behind, as it has
        // no parent to delete it.
        QTimer::singleShot(30000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // Deletion is deferred, so another navigation can still arrive after the first was
        // decided.
        if (m_decided)
            return false;
        m_decided = true;
        deleteLater();
        auto opener = m_opener.lock();
        if (!opener || opener->closed || !opener->client)
            return false;
        const QString target = url.toString(QUrl::FullyEncoded);
        // True from the client refuses the pop-up; otherwise a new browser with the same client
        // loads the address. This page itself loads nothing in either case.
        if (!opener->client->OnBeforePopup(opener->ref(), target, QString()))
            createBrowserImpl(nullptr, QRect(), opener->client, target, BrowserSettings(), true, nullptr);
        return false;
    }

private:
    std::weak_ptr<WebBrowser> m_opener;
    bool m_decided = false;
};

// Null refuses the window. The catcher deletes itself, after its first navigation or its timeout.
QWebEnginePage *WebPage::createWindow(WebWindowType)
{
    if (!owner || owner->closed)
        return nullptr;
    return new PopupCatcher(profile(), owner->self);
}

// Also the way a browser closes when its parent widget is deleted: the client gets OnBeforeClose()
// from here unless destroy() ran before.
WebView::~WebView()
{
    if (keep) {
        // Moved to a local so that the browser lasts to the end of this block. The view pointer is
        // cleared next, or destroy() would schedule a second deletion of this object.
        std::shared_ptr<WebBrowser> b = std::move(keep);
        b->view.clear();
        b->destroy();
    }
}

// Lets the client edit Qt's standard menu, then shows it and reports the chosen command from the
// event loop.
void WebView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!owner || owner->closed || !owner->client) {
        QWebEngineView::contextMenuEvent(event);
        return;
    }
    const QWebEngineContextMenuData data = page()->contextMenuData();
    ContextMenuParams params;
    params.typeFlags = 0;
    if (data.linkUrl().isValid())
        params.typeFlags |= CM_TYPEFLAG_LINK;
    if (data.mediaType() != QWebEngineContextMenuData::MediaTypeNone)
        params.typeFlags |= CM_TYPEFLAG_MEDIA;
    if (!data.selectedText().isEmpty())
        params.typeFlags |= CM_TYPEFLAG_SELECTION;
    if (data.isContentEditable())
        params.typeFlags |= CM_TYPEFLAG_EDITABLE;
    // The page flag stands for none of the others: selected text inside a link gives link and
    // selection without page.
    if (!params.typeFlags)
        params.typeFlags = CM_TYPEFLAG_PAGE;
    params.x = data.position().x();
    params.y = data.position().y();

    QMenu *menu = page()->createStandardContextMenu();
    // popup() returns while the menu is open, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    {
        // The model lives for this call alone; its actions and ids stay in the menu.
        QMenuModel model(menu);
        owner->client->OnBeforeContextMenu(owner->ref(), params, model);
    }
    // A client that removed every item wants no menu. It is deleted by hand, as a menu that was
    // not shown does not close.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    std::weak_ptr<WebBrowser> weak = owner->self;
    QObject::connect(menu, &QMenu::triggered, menu, [weak, params](QAction *action) {
        auto b = weak.lock();
        // Items without an id are not commands for the client; the browser may also have closed
        // while the menu was open.
        if (!b || b->closed || !b->client || !action->data().isValid())
            return;
        b->client->OnContextMenuCommand(b->ref(), params, action->data().toInt());
    });
    menu->popup(event->globalPos());
}

// Translates the permitted actions to the client's bits, so copy and move together give both
// flags. True from the client refuses the drag; otherwise the page handles it.
void WebView::dragEnterEvent(QDragEnterEvent *event)
{
    if (owner && !owner->closed && owner->client) {
        int ops = 0;
        if (event->possibleActions() & Qt::CopyAction)
            ops |= DRAG_OPERATION_COPY;
        if (event->possibleActions() & Qt::LinkAction)
            ops |= DRAG_OPERATION_LINK;
        if (event->possibleActions() & Qt::MoveAction)
            ops |= DRAG_OPERATION_MOVE;
        if (owner->client->OnDragEnter(owner->ref(), ops)) {
            event->ignore();
            return;
        }
    }
    QWebEngineView::dragEnterEvent(event);
}

// An http request with a handler makes two trips: the first stashes the handler under the internal
// address and redirects there, the second is let through by its noted pass and served by
// InternalSchemeHandler.
void LocalInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!m_browser || m_browser->closed || !m_browser->client)
        return;
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    const bool internal = isInternal(url);
    if (!internal && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    // Without this test the client would be asked twice for one request and a second handler would
    // be left in the stash.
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
    // Taken from the original address, so both schemes lead to the same key.
    const QString key = internalUrlFor(request.url);
    stash(key, handler);
    // A request already under the internal scheme, such as a relative link in a page served there,
    // goes straight on to the handler just stashed. Redirecting it would send it to its own
    // address.
    if (!internal) {
        noteRedirect(key);
        info.redirect(QUrl(key));
    }
}

// Returns true when the client took the key, which keeps it from the watched widget.
bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && m_browser
        && !m_browser->closed && m_browser->client) {
        auto *k = static_cast<QKeyEvent *>(event);
        KeyEvent e;
        e.type = event->type() == QEvent::KeyPress ? KeyEventType::RawKeyDown : KeyEventType::KeyUp;
        switch (k->key()) {
        case Qt::Key_Alt:
            e.windowsKeyCode = 18;
            break;
        case Qt::Key_F10:
            e.windowsKeyCode = 121;
            break;
        default:
            // From 0x20 to 0x5a Qt's codes are passed on as they are, so A is 65; other keys go as
            // 0. Alt with A gives 65 and counts as a system key.
            e.windowsKeyCode = (k->key() >= 0x20 && k->key() <= 0x5a) ? k->key() : 0;
        }
        // Keys that would reach a window's menu: Alt held, Alt itself or F10.
        e.isSystemKey = (k->modifiers() & Qt::AltModifier) || k->key() == Qt::Key_Alt || k->key() == Qt::Key_F10;
        if (m_browser->client->OnKeyEvent(m_browser->ref(), e))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace

namespace {
// When set, takes the place of the built-in way to create browsers.
CreateBrowserHook g_createHook;
}

// An empty hook brings the built-in creation back.
void setCreateBrowserHook(CreateBrowserHook hook)
{
    g_createHook = std::move(hook);
}

// The hook's result is returned as it is, and the hook is not told whether a pop-up was asked for.
// DevTools and pop-ups opened by a page call createBrowserImpl() directly and bypass it.
BrowserRef CreateBrowser(QWidget *parent, const QRect &rect, const ClientRef &client, const QString &url,
                         const BrowserSettings &settings, bool popup)
{
    if (g_createHook)
        return g_createHook(parent, rect, client, url, settings);
    return createBrowserImpl(parent, rect, client, url, settings, popup, nullptr);
}

} // namespace engine

#include "webengine.moc"
