/*
 * Decodes values sent by a page, runs native window functions on their behalf and holds the
 * handler for page-side events. A call enters through invokeFromPage, which finds the function by
 * name and makes its context current while it executes. The handler and the current context are
 * process-wide and have no lock, so they rely on use from one thread. startRenderProcess is the
 * way to reach the handler when its start-up callbacks must have run.
 */
#include "engine/scriptcontext.h"

#include <QJsonObject>
#include <QThread>

namespace engine {

namespace {
RenderProcessHandler *g_handler = nullptr;
bool g_started = false;
// Native calls from pages happen on the GUI thread only.
ScriptContextRef g_current;
} // namespace

ScriptValue ScriptValue::fromJson(const QJsonValue &encoded)
{
    // The page encodes each argument as {t: type, v: value}.
    const QJsonObject o = encoded.toObject();
    const QString t = o.value(QStringLiteral("t")).toString();
    const QJsonValue v = o.value(QStringLiteral("v"));
    ScriptValue out;
    // Tag and value must agree. A mismatch such as t "int" with the text "5" matches no branch and
    // stays Undefined.
    if (t == QLatin1String("string") && v.isString()) {
        out.type = String;
        out.value = v.toString();
        const QJsonValue n = o.value(QStringLiteral("n"));
        // A positive n marks a string whose text was held back; a missing, zero or negative n
        // leaves withheldLength at 0.
        if (n.isDouble() && n.toDouble() > 0)
            out.withheldLength = qint64(n.toDouble());
    } else if (t == QLatin1String("function") && v.isDouble()) {
        out.type = Function;
        out.functionId = v.toInt();
    } else if (t == QLatin1String("boolean") && v.isBool()) {
        out.type = Bool;
        out.value = v.toBool();
    } else if (t == QLatin1String("int") && v.isDouble()) {
        out.type = Int;
        // Held as a double in the QVariant even for Int; the type field alone tells the two apart.
        out.value = v.toDouble();
    } else if (t == QLatin1String("double") && v.isDouble()) {
        out.type = Double;
        out.value = v.toDouble();
    } else if (t == QLatin1String("null")) {
        out.type = Null;
    } else if (t == QLatin1String("array")) {
        // Arrays and objects pass on their type only, without their contents.
        out.type = Array;
    } else if (t == QLatin1String("object")) {
        out.type = Object;
    }
    return out;
}

// The browser's number is copied because the weak reference may expire before the context does.
ScriptContext::ScriptContext(const QString &id, const BrowserRef &browser, bool mainFrame)
    : m_id(id), m_browser(browser), m_browserId(browser ? browser->GetIdentifier() : 0), m_mainFrame(mainFrame)
{
}

ScriptContext::~ScriptContext() = default;

void ScriptContext::SetWindowFunction(const QString &name, FunctionHandlerRef handler)
{
    for (auto &f : m_functions) {
        // Setting a name again replaces its handler, so each name occurs once in the list.
        if (f.first == name) {
            f.second = std::move(handler);
            return;
        }
    }
    m_functions.append({name, std::move(handler)});
}

FunctionHandlerRef ScriptContext::windowFunction(const QString &name) const
{
    for (const auto &f : m_functions)
        if (f.first == name)
            return f.second;
    return nullptr;
}

ScriptContextRef ScriptContext::GetCurrentContext()
{
    return g_current;
}

void ScriptContext::invokeFromPage(const ScriptContextRef &self, const QString &name, const ScriptValueList &args)
{
    if (m_released)
        return;
    // This copy keeps the handler alive even if Execute installs another one under the same name.
    FunctionHandlerRef fn = windowFunction(name);
    if (!fn)
        return;
    // Saved for nested calls: if a function in context A leads to a call in B, A is current again
    // once B's returns.
    ScriptContextRef previous = g_current;
    g_current = self;
    ScriptValue retval;
    QString exception;
    fn->Execute(name, args, retval, exception);
    g_current = previous;
}

void setRenderProcessHandler(RenderProcessHandler *handler)
{
    g_handler = handler;
    // A newly set handler has not had its start-up callbacks, so they become due again.
    g_started = false;
}

RenderProcessHandler *renderProcessHandler()
{
    return g_handler;
}

RenderProcessHandler *startRenderProcess()
{
    if (g_handler && !g_started) {
        // Set before the callbacks, so that a call back into this function from one of them does
        // not run them twice.
        g_started = true;
        g_handler->OnRenderThreadCreated({});
        g_handler->OnWebKitInitialized();
    }
    return g_handler;
}

} // namespace engine
