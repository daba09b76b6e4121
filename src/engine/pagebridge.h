#pragma once
// The page bridge: one per page, published on the page's QWebChannel; the
// injected script talks to it. Internal to the engine layer.
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVariant>

#include <functional>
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
    // The calls ([name, arguments]) that a context's page made in one task,
    // handled together and in the order made, after everything the page
    // sent before them.
    Q_INVOKABLE void invoke(const QString &context, const QJsonArray &calls);
    Q_INVOKABLE void contextReleased(const QString &context);
    // A long text of a call, handed over by a document as it goes.
    Q_INVOKABLE void parcelText(const QString &id, const QString &text);

    void releaseAll();

signals:
    void callFunction(const QString &context, int functionId, const QJsonArray &args);
    void releaseFunctions(const QString &context, const QJsonArray &functionIds);

private:
    // What the page sent, in its order. Calls with long texts wait until
    // their parcels are fetched from the page, and everything behind them
    // with them.
    struct Step
    {
        std::function<void()> run; // a context made or let go
        QString context;           // else calls of this context,
        QJsonArray calls;
        QHash<QString, QString> texts; // with their parcels' texts once fetched or handed over
        bool fetched = false;
    };

    void enqueue(Step step);
    void runSteps();
    void fetchParcels(const QStringList &ids);
    void parcelsArrived(quint64 generation, const QStringList &ids, const QVariant &result);
    void endFetch();
    void dispatch(const Step &step);
    void createContext(const QString &context, bool mainFrame);
    void release(const QString &context);

    WebBrowser *m_browser;
    QHash<QString, std::shared_ptr<WebScriptContext>> m_contexts;
    QQueue<Step> m_steps;
    bool m_fetching = false;
    quint64 m_generation = 0; // a fetch of a page whose bridge was reset is ignored
};

} // namespace engine
