/*
 * Carries queries from page script to browser-side handlers and brings one answer back. The
 * renderer side gives a page two window functions, remembers the success and failure functions of
 * an open query, and sends the request as a process message. The browser side records the query,
 * offers it to the handlers in order until one takes it, and hands them a callback that sends the
 * answer message. Both sides find a query by context id and the page's own number, and an answer
 * whose entry is gone is dropped. Cancels travel the same way as requests, with a negative number
 * standing for the whole context.
 */
#include "engine/messagerouter.h"

#include "core/applog.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace engine {

const char kQueryMessage[] = "oxaQuery";
const char kQueryCancelMessage[] = "oxaQueryCancel";
const char kQueryAnswerMessage[] = "oxaQueryAnswer";

namespace {

// The page picks its own query numbers, so a number alone is not unique: query 1 may be open in
// two contexts at once. The operator gives QMap the strict ordering it needs over all three
// fields.
struct PendingKey
{
    int browserId;
    QString contextId;
    int pageQueryId;
    bool operator<(const PendingKey &o) const
    {
        if (browserId != o.browserId)
            return browserId < o.browserId;
        if (contextId != o.contextId)
            return contextId < o.contextId;
        return pageQueryId < o.pageQueryId;
    }
};

class QueryCallback;

} // namespace

// Callbacks refer to this weakly, so one that outlives the router finds no state. The lock covers
// pending and nextQueryId but not handlers, so adding, removing and dispatching to handlers must
// not run concurrently.
struct MessageRouterBrowserSide::State
{
    mutable QMutex lock; // pending map: answers may come from any thread
    QList<Handler *> handlers;
    struct Pending
    {
        qint64 queryId;
        // Weak, so that an open query does not keep its browser alive.
        std::weak_ptr<Browser> browser;
        FrameInfo frame;
        // The handler last offered the query, null until the first is asked; it is the one told of
        // a cancel.
        Handler *handler;
        std::shared_ptr<QueryCallback> callback;
    };
    QMap<PendingKey, Pending> pending;
    // Numbers queries across the whole router for the handlers, apart from the page's own numbers,
    // which can repeat.
    qint64 nextQueryId = 1;
};

namespace {

class QueryCallback : public MessageRouterBrowserSide::Callback
{
public:
    QueryCallback(std::weak_ptr<MessageRouterBrowserSide::State> state, PendingKey key, std::weak_ptr<Browser> browser)
        : m_state(std::move(state)), m_key(std::move(key)), m_browser(std::move(browser))
    {
    }

    void Success(const QString &response) override { answer(true, 0, response); }
    void Failure(int errorCode, const QString &errorMessage) override { answer(false, errorCode, errorMessage); }

    // Returns true for the one caller that may still answer (or cancel).
    bool claim()
    {
        bool expected = false;
        // The exchange succeeds only while the flag is still false, so if Success and Failure race
        // on two threads, one gets true and the other returns without sending. It takes no mutex,
        // so it can be called with the state's lock held.
        return m_done.compare_exchange_strong(expected, true);
    }

private:
    void answer(bool success, int code, const QString &text)
    {
        if (!claim())
            return;
        // The entry goes before the answer is sent, and the lock is released at the end of this
        // block, so the send runs without it.
        if (auto state = m_state.lock()) {
            QMutexLocker lock(&state->lock);
            state->pending.remove(m_key);
        }
        // If the browser is gone the answer is dropped. The renderer side reads the five arguments
        // by position and ignores a message with another count.
        if (BrowserRef browser = m_browser.lock())
            browser->SendProcessMessage({QString::fromLatin1(kQueryAnswerMessage),
                                         {m_key.contextId, m_key.pageQueryId, success, code, text}});
    }

    std::weak_ptr<MessageRouterBrowserSide::State> m_state;
    const PendingKey m_key;
    std::weak_ptr<Browser> m_browser;
    std::atomic<bool> m_done{false};
};

} // namespace

MessageRouterBrowserSide::MessageRouterBrowserSide() : m_state(std::make_shared<State>()) {}

MessageRouterBrowserSide::~MessageRouterBrowserSide()
{
    // Queries still open can no longer be answered.
    QMutexLocker lock(&m_state->lock);
    // A handler may still hold the callback; claiming it turns a later Success or Failure into a
    // no-op.
    for (auto &p : m_state->pending)
        p.callback->claim();
    m_state->pending.clear();
}

std::shared_ptr<MessageRouterBrowserSide> MessageRouterBrowserSide::Create()
{
    return std::shared_ptr<MessageRouterBrowserSide>(new MessageRouterBrowserSide());
}

bool MessageRouterBrowserSide::AddHandler(Handler *handler, bool first)
{
    // Null and already registered handlers are refused, so a query is not offered twice to the
    // same one.
    if (!handler || m_state->handlers.contains(handler))
        return false;
    if (first)
        m_state->handlers.prepend(handler);
    else
        m_state->handlers.append(handler);
    return true;
}

bool MessageRouterBrowserSide::RemoveHandler(Handler *handler)
{
    if (!m_state->handlers.removeOne(handler))
        return false;
    // Queries the handler took are cancelled without telling it again.
    QMutexLocker lock(&m_state->lock);
    // The claim's result does not matter here: if an answer got in first, its own removal of the
    // key simply finds nothing.
    for (auto it = m_state->pending.begin(); it != m_state->pending.end();) {
        if (it->handler == handler) {
            it->callback->claim();
            it = m_state->pending.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

int MessageRouterBrowserSide::handlerCount() const
{
    return m_state->handlers.size();
}

int MessageRouterBrowserSide::pendingQueryCount() const
{
    QMutexLocker lock(&m_state->lock);
    return m_state->pending.size();
}

// Returns true for both message names even when the arguments are malformed; false tells the
// caller that the message belongs to someone else.
bool MessageRouterBrowserSide::OnProcessMessageReceived(BrowserRef browser, const ProcessMessage &message)
{
    if (!browser)
        return false;
    if (message.name == QLatin1String(kQueryCancelMessage)) {
        // A negative number cancels every query of the context: {"c", -1} ends them all, {"c", 4}
        // only number 4.
        if (message.args.size() == 2)
            cancelPending(browser->GetIdentifier(), message.args.at(0).toString(), message.args.at(1).toInt(),
                          message.args.at(1).toInt() < 0);
        return true;
    }
    if (message.name != QLatin1String(kQueryMessage))
        return false;
    if (message.args.size() != 5)
        return true;
    const PendingKey key{browser->GetIdentifier(), message.args.at(0).toString(), message.args.at(1).toInt()};
    const QString request = message.args.at(2).toString();
    const bool persistent = message.args.at(3).toBool();
    FrameInfo frame;
    frame.isMain = message.args.at(4).toBool();
    frame.url = browser->mainFrameUrl();

    qint64 queryId;
    auto callback = std::make_shared<QueryCallback>(m_state, key, browser);
    {
        QMutexLocker lock(&m_state->lock);
        if (m_state->pending.contains(key))
            return true; // the page reused an id: ignore the copy
        queryId = m_state->nextQueryId++;
        // Entered before any handler is asked, because an answer given inside OnQuery must find
        // the entry to remove it.
        m_state->pending.insert(key, {queryId, browser, frame, nullptr, callback});
    }
    // A handler may answer (and so remove the entry) inside OnQuery.
    const QList<Handler *> handlers = m_state->handlers;
    for (Handler *h : handlers) {
        {
            // Set before the call so that a cancel arriving meanwhile knows whom to tell. The lock
            // ends with this block: OnQuery may answer at once, which takes the same non-recursive
            // mutex and would deadlock.
            QMutexLocker lock(&m_state->lock);
            auto it = m_state->pending.find(key);
            if (it != m_state->pending.end())
                it->handler = h;
        }
        // True means the handler took the query and may answer later. If one answers but returns
        // false, the callback is already claimed, so the Failure after the loop does nothing.
        if (h->OnQuery(browser, frame, queryId, request, persistent, callback))
            return true;
    }
    // Nobody took it: the page hears of it through its failure function.
    callback->Failure(-1, QStringLiteral("Unhandled request"));
    return true;
}

// Drops the matching queries and then tells their handlers. A null contextId matches every context
// of the browser, and all ignores pageQueryId. With (1,"a",3), (1,"b",1) and (2,"a",3) open, the
// arguments 1, "a", 3, false end the first; 1, QString(), 0, true end the first two.
void MessageRouterBrowserSide::cancelPending(int browserId, const QString &contextId, int pageQueryId, bool all)
{
    QList<State::Pending> cancelled;
    {
        QMutexLocker lock(&m_state->lock);
        for (auto it = m_state->pending.begin(); it != m_state->pending.end();) {
            const bool match = it.key().browserId == browserId
                && (contextId.isNull() || it.key().contextId == contextId)
                && (all || it.key().pageQueryId == pageQueryId);
            if (match) {
                // A query whose answer was claimed first is erased as well, but its handler is not
                // told of a cancel.
                if (it->callback->claim())
                    cancelled.append(*it);
                it = m_state->pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Handlers are called after the lock is released, so they may come back into the router.
    for (const auto &p : cancelled) {
        // The handler is null if none was asked yet, and may have been removed since. The browser
        // passed on can be null when it no longer exists.
        if (p.handler && m_state->handlers.contains(p.handler))
            p.handler->OnQueryCanceled(p.browser.lock(), p.frame, p.queryId);
    }
}

void MessageRouterBrowserSide::OnBeforeClose(BrowserRef browser)
{
    if (browser)
        cancelPending(browser->GetIdentifier(), QString(), 0, true);
}

void MessageRouterBrowserSide::OnRenderProcessTerminated(BrowserRef browser)
{
    if (browser)
        cancelPending(browser->GetIdentifier(), QString(), 0, true);
}

// Navigation of a subframe cancels nothing here; its queries end when the renderer side reports
// the context released.
void MessageRouterBrowserSide::OnBeforeBrowse(BrowserRef browser, const FrameInfo &frame)
{
    // A main-frame navigation ends every query of the old document.
    if (browser && frame.isMain)
        cancelPending(browser->GetIdentifier(), QString(), 0, true);
}

// ---------------------------------------------------------------------------

struct MessageRouterRendererSide::State
{
    // A function id of 0 means the page gave none. The context is held weakly, so an open query
    // does not prolong its life.
    struct Pending
    {
        std::weak_ptr<ScriptContext> context;
        int successFn;
        int failureFn;
    };
    // Keyed by context id and the page's query number. There is no lock on this side, so its calls
    // must stay on one thread.
    QMap<QPair<QString, int>, Pending> pending;
};

namespace {

// A query's functions are gone from the page once it is answered.
void releaseQueryFunctions(ScriptContext &context, int successFn, int failureFn)
{
    QList<int> release;
    if (successFn)
        release.append(successFn);
    if (failureFn)
        release.append(failureFn);
    if (!release.isEmpty())
        context.ReleaseFunctions(release);
}

// Answers a request that is too large in the page at once: no handler
// ever sees it.
void refuse(ScriptContext &context, qint64 length, int successFn, int failureFn)
{
    APP_LOG(QStringLiteral("Application Error: page request of %1 characters refused (more than %2)")
                .arg(length)
                .arg(kMaxPageRequestLength));
    // The failure function is called before the release below, while its id still refers to it. It
    // gets a code and a text, the same form as an ordinary failure.
    if (failureFn)
        context.CallFunction(failureFn, QJsonArray{-1, QStringLiteral("Request too large")});
    releaseQueryFunctions(context, successFn, failureFn);
}

// Serves both window functions; m_cancel selects which. It holds the state weakly, so a page
// calling it after the router is gone just gets false.
class QueryFunction : public FunctionHandler
{
public:
    QueryFunction(std::weak_ptr<MessageRouterRendererSide::State> state, bool cancel)
        : m_state(std::move(state)), m_cancel(cancel)
    {
    }

    bool Execute(const QString &, const ScriptValueList &args, ScriptValue &, QString &exception) override
    {
        auto state = m_state.lock();
        ScriptContextRef context = ScriptContext::GetCurrentContext();
        BrowserRef browser = context ? context->GetBrowser() : nullptr;
        if (!state || !browser)
            return false;
        if (m_cancel) {
            // cefQueryCancel(id)
            if (args.size() != 1 || (args[0].type != ScriptValue::Int && args[0].type != ScriptValue::Double))
                return false;
            const int id = args[0].value.toInt();
            auto key = qMakePair(context->id(), id);
            auto it = state->pending.find(key);
            // Already answered or cancelled: not an error for the page.
            if (it == state->pending.end())
                return true;
            // The ids are read through the iterator, so this must precede the erase. Neither
            // function is called for a cancelled query.
            context->ReleaseFunctions({it->successFn, it->failureFn});
            state->pending.erase(it);
            browser->SendToBrowserProcess({QString::fromLatin1(kQueryCancelMessage), {context->id(), id}});
            return true;
        }
        // cefQuery: request, persistent, onSuccess, onFailure, id (the page's stub
        // numbers each query so that it can return the id at once).
        if (args.size() != 5 || !args[0].IsString() || args[4].type != ScriptValue::Int) {
            exception = QStringLiteral("Invalid arguments");
            return false;
        }
        const int id = args[4].value.toInt();
        // Anything but a function counts as not given and becomes 0, so a query without callbacks
        // is still sent.
        const int successFn = args[2].IsFunction() ? args[2].functionId : 0;
        const int failureFn = args[3].IsFunction() ? args[3].functionId : 0;
        // The larger length counts, so a withheldLength above the limit refuses the request even
        // if the text in value is short. A request of exactly the limit passes.
        const qint64 length = qMax(args[0].withheldLength, qint64(args[0].value.toString().size()));
        if (length > kMaxPageRequestLength) {
            refuse(*context, length, successFn, failureFn);
            return true;
        }
        const bool persistent = args[1].IsBool() && args[1].value.toBool();
        auto key = qMakePair(context->id(), id);
        // An id still open in this context is turned away, as inserting it again would overwrite
        // the first query's functions.
        if (state->pending.contains(key))
            return false;
        // Recorded before sending, so that the answer finds its entry however soon it comes.
        state->pending.insert(key, {context, successFn, failureFn});
        browser->SendToBrowserProcess({QString::fromLatin1(kQueryMessage),
                                       {context->id(), id, args[0].value.toString(), persistent, context->isMainFrame()}});
        return true;
    }

private:
    std::weak_ptr<MessageRouterRendererSide::State> m_state;
    bool m_cancel;
};

} // namespace

MessageRouterRendererSide::MessageRouterRendererSide() : m_state(std::make_shared<State>()) {}
MessageRouterRendererSide::~MessageRouterRendererSide() = default;

std::shared_ptr<MessageRouterRendererSide> MessageRouterRendererSide::Create()
{
    return std::shared_ptr<MessageRouterRendererSide>(new MessageRouterRendererSide());
}

void MessageRouterRendererSide::OnContextCreated(BrowserRef, const FrameInfo &, ScriptContextRef context)
{
    if (!context)
        return;
    context->SetWindowFunction(QStringLiteral("cefQuery"), std::make_shared<QueryFunction>(m_state, false));
    context->SetWindowFunction(QStringLiteral("cefQueryCancel"), std::make_shared<QueryFunction>(m_state, true));
}

void MessageRouterRendererSide::OnContextReleased(BrowserRef browser, const FrameInfo &, ScriptContextRef context)
{
    if (!context)
        return;
    bool any = false;
    // All entries of the context go, but a single message with -1 cancels them on the browser
    // side, and none is sent if nothing was open.
    for (auto it = m_state->pending.begin(); it != m_state->pending.end();) {
        if (it.key().first == context->id()) {
            it = m_state->pending.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any && browser)
        browser->SendToBrowserProcess({QString::fromLatin1(kQueryCancelMessage), {context->id(), -1}});
}

bool MessageRouterRendererSide::OnProcessMessageReceived(BrowserRef, const ProcessMessage &message)
{
    if (message.name != QLatin1String(kQueryAnswerMessage))
        return false;
    if (message.args.size() != 5)
        return true;
    auto key = qMakePair(message.args.at(0).toString(), message.args.at(1).toInt());
    auto it = m_state->pending.find(key);
    // The query was cancelled or its context released while the answer was under way.
    if (it == m_state->pending.end())
        return true;
    // Copied and erased before the page's function runs, since that function may start or cancel
    // queries and so change the map under the iterator.
    State::Pending p = *it;
    m_state->pending.erase(it);
    ScriptContextRef context = p.context.lock();
    if (!context || !context->IsValid())
        return true;
    const bool success = message.args.at(2).toBool();
    const int fn = success ? p.successFn : p.failureFn;
    if (fn) {
        QJsonArray args;
        // Only a failure carries the code: Failure(7, "no") calls the function with (7, "no"),
        // Success("ok") with just ("ok").
        if (!success)
            args.append(message.args.at(3).toInt());
        args.append(message.args.at(4).toString());
        context->CallFunction(fn, args);
    }
    // Both functions are released, though at most one was called, and only after that call.
    releaseQueryFunctions(*context, p.successFn, p.failureFn);
    return true;
}

} // namespace engine
