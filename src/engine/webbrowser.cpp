/*
 * Creates browsers on Qt WebEngine and turns page signals into calls on the client and the
 * page-side handler. createBrowserImpl wires up view, page, bridge, channel and timer before the
 * first load, and then reports creation from the event loop. Signal handlers reach the browser
 * through weak references and check closed, because a client callback can close it midway. destroy
 * sets that flag first, then notifies both sides and leaves the view to be deleted later. While a
 * page loads, a timer asks the bridge for its state and renews the channel if it was lost.
 */
#include "engine/webbrowser.h"

#include "engine/cursorlock.h"
#include "engine/documentscripts.h"
#include "engine/keyfilter.h"
#include "engine/pagebridge.h"
#include "engine/profile.h"
#include "engine/scriptcontext.h"
#include "engine/webpage.h"
#include "engine/webview.h"

#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineSettings>

#include <functional>

namespace engine {

namespace {
// Invalid until set, which leaves the engine's own background; pages that already exist are not
// repainted by a change.
QColor g_background;
CreateBrowserHook g_createHook;

// One answer to a permission-style question, whoever gives it first.
class AllowOnce : public AllowCallback
{
public:
    explicit AllowOnce(std::function<void(bool)> f) : m_f(std::move(f)) {}
    void Continue(bool allow) override
    {
        // The function is moved out before it runs, so a second answer, even one given from inside
        // f, finds nothing to call.
        if (m_f) {
            auto f = std::move(m_f);
            m_f = nullptr;
            f(allow);
        }
    }

private:
    std::function<void(bool)> m_f;
};

} // namespace

void setPageBackgroundColor(const QColor &color)
{
    g_background = color;
}

QString WebBrowser::mainFrameUrl() const
{
    return page ? page->url().toString(QUrl::FullyEncoded) : QString();
}

void WebBrowser::LoadURL(const QString &url)
{
    if (page && !closed)
        page->load(QUrl(url));
}

void WebBrowser::GoBack()
{
    if (page && !closed)
        page->triggerAction(QWebEnginePage::Back);
}

void WebBrowser::GoForward()
{
    if (page && !closed)
        page->triggerAction(QWebEnginePage::Forward);
}

void WebBrowser::Reload()
{
    if (page && !closed)
        page->triggerAction(QWebEnginePage::Reload);
}

void WebBrowser::StopLoad()
{
    if (page && !closed) {
        // Told before the action is triggered, so the load record knows of the stop by the time
        // the page reports its outcome.
        load.stopRequested();
        page->triggerAction(QWebEnginePage::Stop);
    }
}

void WebBrowser::ExecuteJavaScript(const QString &script)
{
    if (page && !closed)
        page->runJavaScript(script);
}

void WebBrowser::CloseBrowser(bool force)
{
    if (closed || !page)
        return;
    // Forcing skips the page's unload handlers and the client's DoClose; the gentle way can still
    // be declined by either.
    if (force)
        destroy();
    else
        page->triggerAction(QWebEnginePage::RequestClose); // runs unload handlers, then windowCloseRequested
}

void WebBrowser::SendProcessMessage(const ProcessMessage &message)
{
    // The page belongs to the GUI thread and may be going away right now.
    if (sendFromGuiThread(self, message))
        return;
    if (closed)
        return;
    // startRenderProcess rather than the plain getter: the handler must have had its start-up
    // callbacks before its first message.
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnProcessMessageReceived(ref(), message);
}

void WebBrowser::SendToBrowserProcess(const ProcessMessage &message)
{
    if (!closed && client)
        client->OnProcessMessageReceived(ref(), message);
}

QWidget *WebBrowser::hostWidget() const
{
    return view;
}

void WebBrowser::SetFocus(bool focus)
{
    if (view && focus)
        view->setFocus();
}

void WebBrowser::SetMouseCursorChangeDisabled(bool disabled)
{
    if (!view)
        return;
    if (disabled && !cursorLock)
        cursorLock = new CursorLock(view);
    else if (!disabled)
        delete cursorLock;
}

void WebBrowser::destroy()
{
    if (closed)
        return;
    // Holds the browser through the callbacks below, which may drop the last outside reference to
    // it.
    BrowserRef keep = ref();
    // Set before any callback, so a client that closes the browser again from OnBeforeClose
    // returns at the check above.
    closed = true;
    if (client)
        client->OnBeforeClose(keep);
    if (bridge)
        bridge->releaseAll();
    // The plain getter is enough here: an ending browser is no reason to run the start-up
    // callbacks.
    if (RenderProcessHandler *h = renderProcessHandler())
        h->OnBrowserDestroyed(keep);
    // Deferred because this may run inside a signal of the page, which is a child of the view.
    if (view)
        view->deleteLater();
}

bool WebBrowser::bridgeLost()
{
    // With the count at 0 or 1 another attempt is scheduled; at 2 the answer is false, and
    // checkBridge then stops its timer.
    if (closed || !page || bridgeRecoveries >= 2)
        return false;
    ++bridgeRecoveries;
    // The engine hands the transport to the page's frames again.
    QTimer::singleShot(0, page, [p = page, c = channel] {
        // Both may be gone by the time the event loop gets here.
        if (!p || !c)
            return;
        // Cleared first, so that the next call counts as a change of channel and not as setting
        // the same one again.
        p->setWebChannel(nullptr);
        p->setWebChannel(c, kBridgeWorld);
    });
    return true;
}

void WebBrowser::checkBridge()
{
    if (closed || !page)
        return;
    // Only the bridge's own world of the main document answers this; what
    // pages and frames write anywhere else never counts.
    std::weak_ptr<WebBrowser> weak = self;
    // The answer comes asynchronously, perhaps after the browser has closed, so the callback holds
    // a weak reference and checks again.
    page->runJavaScript(QStringLiteral("window.__oxaHub ? window.__oxaHub.state() : ''"), kBridgeWorld,
                        [weak](const QVariant &answer) {
                            auto b = weak.lock();
                            if (!b || b->closed || !b->bridgeCheck)
                                return;
                            const QString state = answer.toString();
                            // "lost" starts a recovery and polling goes on to see its effect.
                            // "waiting" keeps polling as well. Another answer, including the empty
                            // one from a document without the hub, ends polling once loading is
                            // over.
                            if (state == QLatin1String("lost")) {
                                if (!b->bridgeLost())
                                    b->bridgeCheck->stop();
                            } else if (state != QLatin1String("waiting") && !b->loading) {
                                b->bridgeCheck->stop();
                            }
                        });
}

FrameInfo WebBrowser::mainFrame() const
{
    FrameInfo f;
    f.isMain = true;
    f.url = mainFrameUrl();
    return f;
}

LoadResult::Entry WebBrowser::historyEntry() const
{
    LoadResult::Entry e;
    // Without a page the entry keeps its default values.
    if (page) {
        QWebEngineHistory *history = page->history();
        e.index = history->currentItemIndex();
        e.url = history->currentItem().url();
    }
    return e;
}

void WebBrowser::loadingState(bool loading)
{
    if (closed || !page || !client)
        return;
    client->OnLoadingStateChange(ref(), loading, page->history()->canGoBack(), page->history()->canGoForward());
}

WebBrowser *browserOfPage(QWebEnginePage *page)
{
    // Null for a null page and for pages that are not a WebPage, so callers must check the result.
    auto *p = qobject_cast<WebPage *>(page);
    return p ? p->owner : nullptr;
}

BrowserRef createBrowserImpl(QWidget *parent, const QRect &rect, const ClientRef &client, const QString &url,
                             const BrowserSettings &settings, bool popup, QWebEnginePage *inspected)
{
    QWebEngineProfile *profile = defaultProfile();
    setUpProfile(profile);

    auto browser = std::make_shared<WebBrowser>(popup, client);
    // The object cannot know its shared pointer while make_shared is constructing it, so it is
    // filled in here.
    browser->self = browser;
    WebBrowser *b = browser.get();

    auto *view = new WebView(parent);
    view->owner = b;
    // The page is a child of the view, and timer, bridge and channel are tied to the page, so
    // deleting the view ends them together.
    auto *page = new WebPage(profile, view);
    page->owner = b;
    b->view = view;
    b->page = page;
    if (g_background.isValid())
        page->setBackgroundColor(g_background);

    QWebEngineSettings *s = page->settings();
    // These settings have three states: 0 leaves the engine's default, 1 turns the attribute on,
    // and another value such as 2 turns it off.
    if (settings.universal_access_from_file_urls)
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, settings.universal_access_from_file_urls == 1);
    if (settings.file_access_from_file_urls)
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, settings.file_access_from_file_urls == 1);
    if (settings.tab_to_links)
        s->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, settings.tab_to_links == 1);
    // Unknown schemes are put to the client (OnProtocolExecution): only with
    // this policy does the engine ask the page before it refuses them, and the
    // page never lets the engine open them itself.
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);

    auto *bridgeCheck = new QTimer(page);
    bridgeCheck->setInterval(1000);
    b->bridgeCheck = bridgeCheck;
    auto *bridge = new PageBridge(b, page);
    b->bridge = bridge;
    auto *channel = new QWebChannel(page);
    b->channel = channel;
    // The bridge is registered before the page gets the channel, and both come before the load
    // below, so the first document already finds it.
    channel->registerObject(QStringLiteral("oxaBridge"), bridge);
    page->setWebChannel(channel, kBridgeWorld);
    addDocumentScripts(page, settings);

    view->setPage(page);
    // An embedded browser has its keys filtered at the parent widget, a window of its own at the
    // view. The filter belongs to the view.
    QWidget *keyTarget = parent ? parent : static_cast<QWidget *>(view);
    keyTarget->installEventFilter(new KeyFilter(b, view));

    std::weak_ptr<WebBrowser> weak = browser;
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [weak] {
        if (auto b = weak.lock()) {
            // Records where history stood at the start; loadFinished passes the entry at the end
            // to load.failure, which can compare the two.
            b->load.started(b->historyEntry());
            b->loading = true;
            if (b->bridgeCheck)
                b->bridgeCheck->start();
            b->loadingState(true);
        }
    });
    QObject::connect(bridgeCheck, &QTimer::timeout, page, [weak] {
        if (auto b = weak.lock())
            b->checkBridge();
    });
    QObject::connect(page, &QWebEnginePage::loadProgress, page, [weak](int percent) {
        if (auto b = weak.lock())
            b->load.progress(percent);
    });
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [weak](bool ok) {
        auto b = weak.lock();
        // Cleared ahead of the checks below, so that checkBridge may stop polling even when there
        // is no client to tell.
        if (b)
            b->loading = false;
        if (!b || b->closed || !b->client)
            return;
        const FrameInfo frame = b->mainFrame();
        if (!ok) {
            // A failed load reports the error first, then the load end with status 0, then the
            // loading state. A successful one starts with the load end and 200.
            const LoadResult::Code code = b->load.failure(b->page->url(), b->historyEntry());
            b->client->OnLoadError(b->ref(), frame, code, LoadResult::text(code), frame.url);
        }
        // The client may have closed the browser inside OnLoadError. loadingState makes the same
        // check itself, after OnLoadEnd.
        if (!b->closed)
            b->client->OnLoadEnd(b->ref(), frame, ok ? 200 : 0);
        b->loadingState(false);
    });
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, page, [weak] {
        auto b = weak.lock();
        if (!b || b->closed)
            return;
        // True from DoClose means the client takes over the closing; false, or no client, destroys
        // the browser at once.
        if (!b->client || !b->client->DoClose(b->ref()))
            b->destroy();
    });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                     [weak, page](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                         if (status == QWebEnginePage::NormalTerminationStatus)
                             return;
                         // Killed and crashed keep their meaning; whatever else remains counts as
                         // an abnormal termination.
                         const TerminationStatus t = status == QWebEnginePage::KilledTerminationStatus
                             ? TerminationStatus::WasKilled
                             : status == QWebEnginePage::CrashedTerminationStatus ? TerminationStatus::Crashed
                                                                                   : TerminationStatus::AbnormalTermination;
                         // The engine is still tearing the renderer down while it
                         // signals: a load started from here takes the process
                         // down. The client hears of it from the event loop.
                         QTimer::singleShot(0, page, [weak, t] {
                             auto b = weak.lock();
                             // Checked again, since the browser may have been closed between the
                             // signal and this turn of the event loop.
                             if (!b || b->closed)
                                 return;
                             // Releases what the bridge held for the dead renderer before the
                             // client is told, as the client may start a new load at once.
                             if (b->bridge)
                                 b->bridge->releaseAll();
                             // No load goes on in a dead renderer.
                             b->loading = false;
                             if (b->client)
                                 b->client->OnRenderProcessTerminated(b->ref(), t);
                         });
                     });
    QObject::connect(page, &QWebEnginePage::quotaRequested, page, [weak](QWebEngineQuotaRequest request) {
        auto b = weak.lock();
        // The request is copied into the callback, so the client may keep it and answer after this
        // handler has returned.
        auto cb = std::make_shared<AllowOnce>([request](bool allow) mutable {
            if (allow)
                request.accept();
            else
                request.reject();
        });
        // False from the client means it will not answer, so the request is refused here. Had it
        // already answered through cb, AllowOnce would ignore this second call.
        if (!b || b->closed || !b->client
            || !b->client->OnQuotaRequest(b->ref(), request.origin().toString(), request.requestedSize(), cb))
            cb->Continue(false);
    });
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [weak, page](const QUrl &origin, QWebEnginePage::Feature feature) {
                         auto b = weak.lock();
                         if (!b || b->closed || !b->client || feature != QWebEnginePage::Geolocation)
                             return;
                         // The client may answer late, when the page no longer exists; the guarded
                         // pointer then turns the answer into nothing.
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
    view->keep = browser;

    if (inspected)
        page->setInspectedPage(inspected);
    view->setGeometry(rect);
    if (!parent) {
        // A window of its own needs a usable size: 0 x 0, or 1024 x 0, becomes 800 x 600, while
        // 1024 x 700 is kept.
        view->resize(rect.size().isEmpty() ? QSize(800, 600) : rect.size());
        if (inspected)
            view->setWindowTitle(QStringLiteral("Dev Tools"));
    }
    view->show();
    // A developer tools page gets its content from setInspectedPage above, so url is not used for
    // it.
    if (!inspected)
        page->load(QUrl(url));

    // The page side hears of the browser before this function returns, and thus before the client
    // gets OnAfterCreated.
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnBrowserCreated(browser);
    // Creation completes from the event loop, as the caller expects.
    QTimer::singleShot(0, view, [weak] {
        auto b = weak.lock();
        // The caller may have closed the browser right after getting it; then OnAfterCreated is
        // not sent.
        if (b && !b->closed && b->client)
            b->client->OnAfterCreated(b->ref());
    });
    return browser;
}

void setCreateBrowserHook(CreateBrowserHook hook)
{
    // An empty hook brings back the default creation.
    g_createHook = std::move(hook);
}

BrowserRef CreateBrowser(QWidget *parent, const QRect &rect, const ClientRef &client, const QString &url,
                         const BrowserSettings &settings, bool popup)
{
    // A hook replaces the default creation altogether, and its result is returned as it is, null
    // included.
    if (g_createHook)
        return g_createHook(parent, rect, client, url, settings);
    return createBrowserImpl(parent, rect, client, url, settings, popup, nullptr);
}

} // namespace engine
