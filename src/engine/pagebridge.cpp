#include "engine/pagebridge.h"

#include "engine/scriptcontext.h"
#include "engine/webbrowser.h"

#include <QPointer>

namespace engine {

class WebScriptContext : public ScriptContext
{
public:
    WebScriptContext(const QString &id, const BrowserRef &browser, bool mainFrame, PageBridge *bridge)
        : ScriptContext(id, browser, mainFrame), m_bridge(bridge)
    {
    }

    std::optional<bool> CallFunction(int functionId, const QJsonArray &arguments) override
    {
        // The page runs the function asynchronously; its result is not known here.
        if (m_bridge && IsValid())
            emit m_bridge->callFunction(id(), functionId, arguments);
        return std::nullopt;
    }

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
    QPointer<PageBridge> m_bridge;
};

void PageBridge::contextCreated(const QString &context, bool mainFrame)
{
    BrowserRef browser = m_browser->ref();
    if (!browser || m_browser->closed || context.isEmpty() || m_contexts.contains(context))
        return;
    if (mainFrame) {
        m_browser->bridgeRecoveries = 0;
        // A new main document: every context of the old one is gone.
        const QStringList old = m_contexts.keys();
        for (const QString &c : old)
            release(c);
    }
    auto ctx = std::make_shared<WebScriptContext>(context, browser, mainFrame, this);
    m_contexts.insert(context, ctx);
    FrameInfo frame;
    frame.isMain = mainFrame;
    frame.url = m_browser->mainFrameUrl();
    if (RenderProcessHandler *h = startRenderProcess())
        h->OnContextCreated(browser, frame, ctx);
}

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

} // namespace engine
