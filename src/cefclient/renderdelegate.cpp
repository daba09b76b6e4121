/*
 * Lets page script register functions for named events and calls them when a process message of
 * that name arrives. Each new context gets a window function whose handler stores the calling
 * context and the function handle in one static map, keyed by event name and browser id. A message
 * is offered to the router first, then looked up in that map, and its arguments are passed on as a
 * JSON array. Releasing a context removes its entries. The map has no lock, so its users must
 * share a thread.
 */
#include "cefclient/renderdelegate.h"

namespace performance_test {

MessageCallbackMap &messageCallbacks()
{
    static MessageCallbackMap map;
    return map;
}

bool isAcceptedEventName(const QString &name)
{
    static const char *const names[] = {
        "keyDown", "mouseMove", "devicesChanged", "macroItem", "currentPropChanged",
        "navStateChanged", "onDeviceData", "onBrowserMsg", "onUpdateFirmware", "onSwitchVirtualDevice",
    };
    for (const char *n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

void AddRenderDelegate(ClientApp::RenderDelegateSet &delegates)
{
    delegates.push_back(std::make_shared<RenderDelegate>());
}

void RenderDelegate::OnWebKitInitialized(ClientApp *)
{
    m_router = engine::MessageRouterRendererSide::Create();
}

void RenderDelegate::OnContextCreated(ClientApp *, engine::BrowserRef browser, const engine::FrameInfo &frame,
                                      engine::ScriptContextRef context)
{
    if (m_router)
        m_router->OnContextCreated(browser, frame, context);
    if (context)
        context->SetWindowFunction(QStringLiteral("setMessageCallback"), std::make_shared<V8Handler>());
}

void RenderDelegate::OnContextReleased(ClientApp *, engine::BrowserRef browser, const engine::FrameInfo &frame,
                                       engine::ScriptContextRef context)
{
    if (m_router)
        m_router->OnContextReleased(browser, frame, context);
    auto &map = messageCallbacks();
    for (auto it = map.begin(); it != map.end();) {
        // Since the first registration wins, an entry left from a released context would keep the
        // browser's next page from registering the same event.
        if (it->context && it->context->IsSame(context))
            it = map.erase(it);
        else
            ++it;
    }
}

bool RenderDelegate::OnProcessMessageReceived(ClientApp *, engine::BrowserRef browser,
                                              const engine::ProcessMessage &message)
{
    if (m_router)
        m_router->OnProcessMessageReceived(browser, message);
    auto &map = messageCallbacks();
    // Registration accepts any name; the filter sits here, so a function stored under another name
    // is never called.
    if (map.isEmpty() || !browser || !isAcceptedEventName(message.name))
        return false;
    auto it = map.find(qMakePair(message.name.toUtf8(), browser->GetIdentifier()));
    if (it == map.end())
        return false;
    QJsonArray array;
    CopyListToArray(message.args, array);
    // One argument, the array: braces around a lone QJsonArray would copy it
    // under some compilers instead of nesting it.
    const std::optional<bool> result = it->context->CallFunction(it->function, QJsonArray{QJsonValue(array)});
    // A call that yields no result counts as not handled.
    return result.value_or(false);
}

bool V8Handler::Execute(const QString &, const engine::ScriptValueList &arguments, engine::ScriptValue &, QString &)
{
    if (arguments.size() != 2 || !arguments[0].IsString() || !arguments[1].IsFunction())
        return false;
    engine::ScriptContextRef context = engine::ScriptContext::GetCurrentContext();
    if (!context)
        return false;
    const auto key = qMakePair(arguments[0].value.toString().toUtf8(), context->browserId());
    auto &map = messageCallbacks();
    if (!map.contains(key))
        map.insert(key, {context, arguments[1].functionId});
    return false;
}

void CopyListToArray(const QVariantList &list, QJsonArray &array)
{
    for (int i = 0; i < list.size(); ++i)
        CopyListElement(array, i, list);
}

void CopyListElement(QJsonArray &array, int index, const QVariantList &list)
{
    const QVariant &v = list.at(index);
    QJsonValue out(QJsonValue::Null);
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::Bool:
        out = v.toBool();
        break;
    case QMetaType::Int:
        out = v.toInt();
        break;
    case QMetaType::Double:
        out = v.toDouble();
        break;
    case QMetaType::QString:
        out = v.toString();
        break;
    case QMetaType::QVariantList: {
        QJsonArray sub;
        CopyListToArray(v.toList(), sub);
        out = sub;
        break;
    }
    // Other types, such as qint64, stay null rather than being skipped, so later arguments keep
    // their positions.
    default:
        break;
    }
    // Pads with nulls up to the index: writing index 2 into an empty array gives two nulls and
    // then the value. CopyListToArray goes in order, so starting from an empty array it only ever
    // appends.
    while (array.size() < index)
        array.append(QJsonValue::Null);
    if (array.size() == index)
        array.append(out);
    else
        array[index] = out;
}

} // namespace performance_test
