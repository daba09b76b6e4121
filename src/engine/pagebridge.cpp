#include "engine/pagebridge.h"

#include "engine/documentscripts.h"
#include "engine/scriptcontext.h"
#include "engine/webbrowser.h"
#include "engine/webpage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

namespace engine {

namespace {

// A parcel's name as the bridge script makes them.
bool isParcelId(const QString &id)
{
    static const QRegularExpression name(QStringLiteral("^[0-9a-z]{1,32}\\.[0-9]{1,16}$"));
    return name.match(id).hasMatch();
}

QString parcelOf(const QJsonValue &arg)
{
    return arg.toObject().value(QStringLiteral("p")).toString();
}

// The parcels a step's calls name, in order.
QStringList parcelIds(const QJsonArray &calls)
{
    QStringList ids;
    for (const QJsonValue &call : calls)
        for (const QJsonValue &arg : call.toArray().at(1).toArray()) {
            const QString id = parcelOf(arg);
            if (!id.isEmpty())
                ids.append(id);
        }
    return ids;
}

// The parcels a step names whose texts it does not hold yet.
QStringList missingTexts(const QJsonArray &calls, const QHash<QString, QString> &texts)
{
    QStringList missing;
    for (const QString &id : parcelIds(calls))
        if (!texts.contains(id))
            missing.append(id);
    return missing;
}

QString textOfParcel(const QByteArray &bytes, bool wide)
{
    if (!wide)
        return QString::fromUtf8(bytes.constData(), bytes.size()); // NULs and all
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

} // namespace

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
    // A new top document: a fetch from the one before may never be answered,
    // as the engine drops it with a frame that went to another process. The
    // calls go with what that document handed over as it went, or not at all.
    if (mainFrame && m_fetching && !m_contexts.contains(context)) {
        if (missingTexts(m_steps.head().calls, m_steps.head().texts).isEmpty())
            m_steps.head().fetched = true;
        else
            m_steps.dequeue();
        endFetch();
    }
    Step step;
    step.run = [this, context, mainFrame] { createContext(context, mainFrame); };
    enqueue(std::move(step));
}

void PageBridge::invoke(const QString &context, const QJsonArray &calls)
{
    Step step;
    step.context = context;
    step.calls = calls;
    enqueue(std::move(step));
}

void PageBridge::contextReleased(const QString &context)
{
    Step step;
    step.run = [this, context] { release(context); };
    enqueue(std::move(step));
}

void PageBridge::parcelText(const QString &id, const QString &text)
{
    // Kept only for a call still waiting for it.
    for (Step &step : m_steps)
        if (!step.run && !step.fetched && parcelIds(step.calls).contains(id)) {
            step.texts.insert(id, text);
            return;
        }
}

void PageBridge::endFetch()
{
    ++m_generation; // its answer, if one comes, is ignored
    m_fetching = false;
}

void PageBridge::enqueue(Step step)
{
    m_steps.enqueue(std::move(step));
    runSteps();
}

void PageBridge::runSteps()
{
    while (!m_fetching && !m_steps.isEmpty()) {
        if (!m_steps.head().run && !m_steps.head().fetched) {
            const QStringList ids = missingTexts(m_steps.head().calls, m_steps.head().texts);
            if (!ids.isEmpty()) {
                fetchParcels(ids);
                continue;
            }
        }
        const Step step = m_steps.dequeue();
        if (step.run)
            step.run();
        else
            dispatch(step);
    }
}

void PageBridge::fetchParcels(const QStringList &ids)
{
    WebPage *page = m_browser->page;
    if (!page || m_browser->closed) {
        m_steps.dequeue(); // nowhere to fetch them from: the calls go
        return;
    }
    QJsonArray names;
    for (const QString &id : ids)
        names.append(isParcelId(id) ? id : QString());
    m_fetching = true;
    const QString script = QStringLiteral("window.__oxaHub ? window.__oxaHub.take(%1) : null")
                               .arg(QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact)));
    // A page going away answers with nothing, maybe after its browser went.
    QPointer<PageBridge> self(this);
    std::weak_ptr<WebBrowser> browser = m_browser->self;
    const quint64 generation = m_generation;
    page->runJavaScript(script, kBridgeWorld, [self, browser, generation, ids](const QVariant &result) {
        if (self && !browser.expired())
            self->parcelsArrived(generation, ids, result);
    });
}

void PageBridge::parcelsArrived(quint64 generation, const QStringList &ids, const QVariant &result)
{
    if (generation != m_generation || !m_fetching || m_steps.isEmpty())
        return;
    m_fetching = false;
    const QVariantList bytes = result.toList();
    Step &step = m_steps.head();
    for (const QJsonValue &call : qAsConst(step.calls))
        for (const QJsonValue &arg : call.toArray().at(1).toArray()) {
            const QJsonObject o = arg.toObject();
            const int at = ids.indexOf(o.value(QStringLiteral("p")).toString());
            if (at >= 0 && at < bytes.size() && bytes.at(at).type() == QVariant::ByteArray)
                step.texts.insert(ids.at(at), textOfParcel(bytes.at(at).toByteArray(),
                                                           o.value(QStringLiteral("e")).toString() == QLatin1String("utf16")));
        }
    // A text not there went with the page, or with its document, which
    // handed it over as it went.
    if (m_browser->closed || !missingTexts(step.calls, step.texts).isEmpty())
        m_steps.dequeue();
    else
        step.fetched = true;
    runSteps();
}

void PageBridge::dispatch(const Step &step)
{
    for (const QJsonValue &call : step.calls) {
        // Each call finds the context anew: an earlier one may have ended it.
        auto ctx = m_contexts.value(step.context);
        if (!ctx)
            return;
        const QJsonArray parts = call.toArray();
        ScriptValueList values;
        for (const QJsonValue &v : parts.at(1).toArray()) {
            const QString parcel = parcelOf(v);
            if (parcel.isEmpty()) {
                values.append(ScriptValue::fromJson(v));
                continue;
            }
            ScriptValue text;
            text.type = ScriptValue::String;
            text.value = step.texts.value(parcel);
            values.append(text);
        }
        ctx->invokeFromPage(ctx, parts.at(0).toString(), values);
    }
}

void PageBridge::createContext(const QString &context, bool mainFrame)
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
    // What the page sent before goes with it.
    ++m_generation;
    m_steps.clear();
    m_fetching = false;
    const QStringList all = m_contexts.keys();
    for (const QString &c : all)
        release(c);
}

} // namespace engine
