#pragma once
// The page bridge: one per page, published on the page's QWebChannel; the
// injected script talks to it. Internal to the engine layer.
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <memory>

namespace engine {

class WebBrowser;
class WebScriptContext;

class PageBridge : public QObject
{
    Q_OBJECT
public:
    explicit PageBridge(WebBrowser *browser, QObject *parent) : QObject(parent), m_browser(browser) {}

    Q_INVOKABLE void contextCreated(const QString &context, bool mainFrame);
    Q_INVOKABLE void invoke(const QString &context, const QString &name, const QJsonArray &args);
    Q_INVOKABLE void contextReleased(const QString &context);

    void releaseAll();

signals:
    void callFunction(const QString &context, int functionId, const QJsonArray &args);
    void releaseFunctions(const QString &context, const QJsonArray &functionIds);

private:
    void release(const QString &context);
    WebBrowser *m_browser;
    QHash<QString, std::shared_ptr<WebScriptContext>> m_contexts;
};

} // namespace engine
