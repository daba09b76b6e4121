#pragma once
// The page side of the bridge: "setMessageCallback" on every window, and the
// delivery of page events to the functions registered with it.
#include "cefclient/clientapp.h"
#include "engine/messagerouter.h"

#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QPair>

namespace performance_test {

struct MessageCallback
{
    engine::ScriptContextRef context;
    int function = 0; // the page function's handle in that context
};

// {event name as UTF-8, browser id} -> registration; first registration wins.
using MessageCallbackMap = QMap<QPair<QByteArray, int>, MessageCallback>;
MessageCallbackMap &messageCallbacks();

// The event names a page may receive.
bool isAcceptedEventName(const QString &name);

class RenderDelegate : public ClientApp::RenderDelegate
{
public:
    void OnWebKitInitialized(ClientApp *app) override;
    void OnContextCreated(ClientApp *app, engine::BrowserRef browser, const engine::FrameInfo &frame,
                          engine::ScriptContextRef context) override;
    void OnContextReleased(ClientApp *app, engine::BrowserRef browser, const engine::FrameInfo &frame,
                           engine::ScriptContextRef context) override;
    bool OnProcessMessageReceived(ClientApp *app, engine::BrowserRef browser,
                                  const engine::ProcessMessage &message) override;

private:
    std::shared_ptr<engine::MessageRouterRendererSide> m_router;
};

class V8Handler : public engine::FunctionHandler
{
public:
    bool Execute(const QString &name, const engine::ScriptValueList &arguments, engine::ScriptValue &retval,
                 QString &exception) override;
};

void AddRenderDelegate(ClientApp::RenderDelegateSet &delegates);

void CopyListToArray(const QVariantList &list, QJsonArray &array);
void CopyListElement(QJsonArray &array, int index, const QVariantList &list);

} // namespace performance_test
