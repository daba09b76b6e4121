/*
 * Stands in for the engine by calling the client and the render process handler directly, in the
 * test's own process. Browsers come from create(), after which a test triggers loads, documents,
 * crashes and closing by hand. Messages to the page are recorded and passed to the render process
 * handler, while those from the page go to the client; closing stops both directions. The list of
 * live contexts ties documents, crashes and closing together, as each of them releases contexts
 * through the same method.
 */
#include "fakebrowser.h"

namespace engine {

FakeScriptContext::FakeScriptContext(const QString &id, const BrowserRef &browser, bool mainFrame)
    : ScriptContext(id, browser, mainFrame)
{
}

std::optional<bool> FakeScriptContext::CallFunction(int functionId, const QJsonArray &arguments)
{
    calls.append({functionId, arguments});
    return std::nullopt; // a page answers later, as the real one does
}

void FakeScriptContext::ReleaseFunctions(const QList<int> &functionIds)
{
    released.append(functionIds);
}

FakeBrowser::FakeBrowser(const ClientRef &client, bool popup, QWidget *host)
    : Browser(popup), m_client(client), m_host(host)
{
}

FakeBrowser::~FakeBrowser()
{
    // Only a widget made on demand is deleted here; one passed in stays its creator's. The
    // QPointer is null if the widget is already gone, and deleting null does nothing.
    if (m_ownsHost)
        delete m_host.data();
}

FakeBrowserRef FakeBrowser::create(const ClientRef &client, bool popup, QWidget *host)
{
    FakeBrowserRef b(new FakeBrowser(client, popup, host));
    // Must come before the handler is told: self() locks this weak pointer, which the constructor
    // can't set because no shared pointer exists yet.
    b->m_self = b;
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnBrowserCreated(b);
    return b;
}

QWidget *FakeBrowser::hostWidget() const
{
    // Also true when a widget passed in has been destroyed since; a new one then takes its place
    // and is owned here.
    if (!m_host) {
        auto *self = const_cast<FakeBrowser *>(this);
        self->m_host = new QWidget;
        self->m_ownsHost = true;
    }
    return m_host;
}

void FakeBrowser::created()
{
    if (m_client)
        m_client->OnAfterCreated(self());
}

void FakeBrowser::finishLoad(const QString &url, int status, bool mainFrame)
{
    // Set before the client is told, so mainFrameUrl() already gives the new address in OnLoadEnd.
    // A subframe's load leaves it alone.
    if (mainFrame)
        currentUrl = url;
    FrameInfo f;
    f.isMain = mainFrame;
    f.url = url;
    if (m_client)
        m_client->OnLoadEnd(self(), f, status);
}

void FakeBrowser::failLoad(int errorCode, const QString &url, bool mainFrame)
{
    FrameInfo f;
    f.isMain = mainFrame;
    f.url = url;
    if (m_client)
        m_client->OnLoadError(self(), f, errorCode, QStringLiteral("error"), url);
}

void FakeBrowser::loadingState(bool loading, bool canGoBack, bool canGoForward)
{
    if (m_client)
        m_client->OnLoadingStateChange(self(), loading, canGoBack, canGoForward);
}

void FakeBrowser::crash()
{
    // A copy, because releaseContext() removes entries from m_contexts during the loop.
    const auto contexts = m_contexts;
    for (const auto &c : contexts)
        releaseContext(c);
    if (m_client)
        m_client->OnRenderProcessTerminated(self(), TerminationStatus::Crashed);
}

void FakeBrowser::close()
{
    if (m_closed)
        return;
    // A client that returns true from DoClose keeps the browser open, and close() can be called
    // again later.
    if (m_client && m_client->DoClose(self()))
        return;
    // Keeps the browser alive to the end of this method even if the client drops its last
    // reference in OnBeforeClose. m_closed is set before that call, so a nested close() returns at
    // once.
    BrowserRef keep = self();
    m_closed = true;
    if (m_client)
        m_client->OnBeforeClose(keep);
    const auto contexts = m_contexts;
    for (const auto &c : contexts)
        releaseContext(c);
    if (RenderProcessHandler *h = renderProcessHandler())
        h->OnBrowserDestroyed(keep);
}

FakeScriptContextRef FakeBrowser::newDocument(bool mainFrame)
{
    // A new main document replaces the whole page, so subframe contexts go too; a subframe's
    // document is added to those present.
    if (mainFrame) {
        const auto contexts = m_contexts;
        for (const auto &c : contexts)
            releaseContext(c);
    }
    // The counter never restarts, so ids stay unique within a browser: with identifier 7 they run
    // 7.1, 7.2 and so on.
    auto ctx = std::make_shared<FakeScriptContext>(
        QStringLiteral("%1.%2").arg(GetIdentifier()).arg(m_nextContext++), self(), mainFrame);
    m_contexts.append(ctx);
    FrameInfo f;
    f.isMain = mainFrame;
    f.url = currentUrl;
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnContextCreated(self(), f, ctx);
    return ctx;
}

void FakeBrowser::releaseContext(const FakeScriptContextRef &context)
{
    // A context already released is no longer in the list, so the handler hears of each release
    // once.
    if (!m_contexts.removeOne(context))
        return;
    context->markReleased();
    FrameInfo f;
    f.isMain = context->isMainFrame();
    f.url = currentUrl;
    if (RenderProcessHandler *h = renderProcessHandler())
        h->OnContextReleased(self(), f, context);
}

void FakeBrowser::callNative(const FakeScriptContextRef &context, const QString &name, const ScriptValueList &args)
{
    context->invokeFromPage(context, name, args);
}

ScriptValue FakeBrowser::str(const QString &s)
{
    ScriptValue v;
    v.type = ScriptValue::String;
    v.value = s;
    return v;
}

ScriptValue FakeBrowser::fn(int functionId)
{
    ScriptValue v;
    v.type = ScriptValue::Function;
    v.functionId = functionId;
    return v;
}

ScriptValue FakeBrowser::num(int value)
{
    ScriptValue v;
    v.type = ScriptValue::Int;
    v.value = value;
    return v;
}

void FakeBrowser::SendProcessMessage(const ProcessMessage &message)
{
    // Page messages are delivered on the thread the pages run on.
    if (sendFromGuiThread(m_self, message))
        return;
    if (m_closed)
        return;
    // Recorded before delivery and even without a handler; messages sent after closing are not
    // recorded.
    sentToPage.append(message);
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnProcessMessageReceived(self(), message);
}

void FakeBrowser::SendToBrowserProcess(const ProcessMessage &message)
{
    if (!m_closed && m_client)
        m_client->OnProcessMessageReceived(self(), message);
}

} // namespace engine
