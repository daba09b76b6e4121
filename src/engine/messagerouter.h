#pragma once
// The page request channel: "cefQuery" / "cefQueryCancel" in the page, a
// browser side that hands each query with an answer callback to its handlers.
// An answer may be given from any thread and reaches the page at most once;
// later answers, and answers to cancelled queries, are ignored.
#include "engine/browser.h"
#include "engine/scriptcontext.h"

#include <QMetaType>

#include <memory>

namespace engine {

// Characters a page request may have; longer ones are refused at once.
constexpr qint64 kMaxPageRequestLength = 16 * 1024 * 1024;

// Message names between the two sides.
extern const char kQueryMessage[];
extern const char kQueryCancelMessage[];
extern const char kQueryAnswerMessage[];

class MessageRouterBrowserSide
{
public:
    class Callback
    {
    public:
        virtual ~Callback() = default;
        virtual void Success(const QString &response) = 0;
        virtual void Failure(int errorCode, const QString &errorMessage) = 0;
    };
    using CallbackRef = std::shared_ptr<Callback>;

    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual bool OnQuery(BrowserRef browser, const FrameInfo &frame, qint64 queryId, const QString &request,
                             bool persistent, CallbackRef callback) = 0;
        virtual void OnQueryCanceled(BrowserRef browser, const FrameInfo &frame, qint64 queryId) {}
    };

    static std::shared_ptr<MessageRouterBrowserSide> Create();
    ~MessageRouterBrowserSide();

    // Handlers are not owned. Every call below runs on the GUI thread.
    bool AddHandler(Handler *handler, bool first);
    bool RemoveHandler(Handler *handler);
    int handlerCount() const;

    bool OnProcessMessageReceived(BrowserRef browser, const ProcessMessage &message);
    void OnBeforeClose(BrowserRef browser);
    void OnRenderProcessTerminated(BrowserRef browser);
    void OnBeforeBrowse(BrowserRef browser, const FrameInfo &frame);

    int pendingQueryCount() const;

    struct State;

private:
    MessageRouterBrowserSide();
    void cancelPending(int browserId, const QString &contextId, int pageQueryId, bool all);
    std::shared_ptr<State> m_state;
};

class MessageRouterRendererSide
{
public:
    static std::shared_ptr<MessageRouterRendererSide> Create();
    ~MessageRouterRendererSide();

    // Installs "cefQuery" and "cefQueryCancel" on the context's window.
    void OnContextCreated(BrowserRef browser, const FrameInfo &frame, ScriptContextRef context);
    // Cancels the context's pending queries on the browser side.
    void OnContextReleased(BrowserRef browser, const FrameInfo &frame, ScriptContextRef context);
    // Delivers answers; true when the message belonged to the channel.
    bool OnProcessMessageReceived(BrowserRef browser, const ProcessMessage &message);

    struct State;

private:
    MessageRouterRendererSide();
    std::shared_ptr<State> m_state;
};

} // namespace engine

Q_DECLARE_METATYPE(engine::MessageRouterBrowserSide::CallbackRef)
