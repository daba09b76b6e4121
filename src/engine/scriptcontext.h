#pragma once
// The page side of the bridge: script contexts (one per document), page
// values, native functions installed on a context's window object, and the
// handler that receives the page side's callbacks. In this port the page side
// runs in the browser process on the GUI thread; the page itself talks to it
// through an injected script and one QWebChannel object per page.
#include "engine/browser.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace engine {

// A value handed from the page to a native function. Functions are held as
// handles (context, function id); the page keeps the function itself.
struct ScriptValue
{
    enum Type { Undefined, Null, Bool, Int, Double, String, Function, Array, Object };
    Type type = Undefined;
    QVariant value;     // Bool, Int, Double, String
    int functionId = 0; // Function
    // A string too long to be sent: its length, its text left out.
    qint64 withheldLength = 0;

    bool IsString() const { return type == String; }
    bool IsFunction() const { return type == Function; }
    bool IsBool() const { return type == Bool; }
    static ScriptValue fromJson(const QJsonValue &encoded);
};
using ScriptValueList = QList<ScriptValue>;

class ScriptContext;
using ScriptContextRef = std::shared_ptr<ScriptContext>;

// A native function callable from the page (the body of a window function).
class FunctionHandler
{
public:
    virtual ~FunctionHandler() = default;
    virtual bool Execute(const QString &name, const ScriptValueList &arguments, ScriptValue &retval, QString &exception) = 0;
};
using FunctionHandlerRef = std::shared_ptr<FunctionHandler>;

class ScriptContext
{
public:
    virtual ~ScriptContext();

    const QString &id() const { return m_id; }
    BrowserRef GetBrowser() const { return m_browser.lock(); }
    int browserId() const { return m_browserId; }
    bool isMainFrame() const { return m_mainFrame; }
    bool IsSame(const ScriptContextRef &other) const { return other && other.get() == this; }
    bool IsValid() const { return !m_released; }

    // Installs a native function on the context's window object.
    void SetWindowFunction(const QString &name, FunctionHandlerRef handler);
    FunctionHandlerRef windowFunction(const QString &name) const;

    // Calls a page function held by this context with the given arguments.
    // The result is the function's boolean result when the page side can tell
    // it synchronously; nullopt otherwise (no value, an exception, or an
    // asynchronous page).
    virtual std::optional<bool> CallFunction(int functionId, const QJsonArray &arguments) = 0;
    // The page may forget these function handles.
    virtual void ReleaseFunctions(const QList<int> &functionIds) = 0;

    // The context in which a native function is running (null outside one).
    static ScriptContextRef GetCurrentContext();

    // Runs a native window function of this context as the page's call.
    void invokeFromPage(const ScriptContextRef &self, const QString &name, const ScriptValueList &args);
    void markReleased() { m_released = true; }

protected:
    ScriptContext(const QString &id, const BrowserRef &browser, bool mainFrame);

private:
    QString m_id;
    std::weak_ptr<Browser> m_browser;
    int m_browserId;
    bool m_mainFrame;
    bool m_released = false;
    QList<QPair<QString, FunctionHandlerRef>> m_functions;
};

// The page side's callbacks (the application object implements it).
class RenderProcessHandler
{
public:
    virtual ~RenderProcessHandler() = default;
    virtual void OnRenderThreadCreated(const QVariantList &extraInfo) {}
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(BrowserRef) {}
    virtual void OnBrowserDestroyed(BrowserRef) {}
    virtual void OnContextCreated(BrowserRef, const FrameInfo &, ScriptContextRef) {}
    virtual void OnContextReleased(BrowserRef, const FrameInfo &, ScriptContextRef) {}
    virtual bool OnProcessMessageReceived(BrowserRef, const ProcessMessage &) { return false; }
};

// The one page-side handler of the process. Set once at start-up; the page
// side announces "thread created" and "WebKit initialised" to it before the
// first context is created.
void setRenderProcessHandler(RenderProcessHandler *handler);
RenderProcessHandler *renderProcessHandler();
// Called by the page side before it reports anything else; runs the two
// start-up callbacks once per process.
RenderProcessHandler *startRenderProcess();

} // namespace engine
