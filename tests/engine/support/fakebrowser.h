#pragma once
// A browser without Chromium, for unit tests: it records what the host asks
// of it and lets a test play the engine's part (creation, loads, close,
// crashes) and the page's part (documents, native calls, page functions).
#include "engine/browser.h"
#include "engine/scriptcontext.h"

#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace engine {

class FakeBrowser;
using FakeBrowserRef = std::shared_ptr<FakeBrowser>;

class FakeScriptContext : public ScriptContext
{
public:
    FakeScriptContext(const QString &id, const BrowserRef &browser, bool mainFrame);

    struct Call
    {
        int functionId;
        QJsonArray arguments;
    };
    QList<Call> calls;         // page functions called, in order
    QList<int> released;       // function handles the page may forget

    std::optional<bool> CallFunction(int functionId, const QJsonArray &arguments) override;
    void ReleaseFunctions(const QList<int> &functionIds) override;
};
using FakeScriptContextRef = std::shared_ptr<FakeScriptContext>;

class FakeBrowser : public Browser
{
public:
    // The host widget is created on demand (tests that move windows use it).
    static FakeBrowserRef create(const ClientRef &client, bool popup = false, QWidget *host = nullptr);
    ~FakeBrowser() override;

    // --- the engine's part
    void created();                                  // OnAfterCreated
    void finishLoad(const QString &url, int status = 200, bool mainFrame = true);
    void failLoad(int errorCode, const QString &url, bool mainFrame = true);
    void loadingState(bool loading, bool canGoBack, bool canGoForward);
    void crash();                                    // renderer process gone
    void close();                                    // DoClose, then OnBeforeClose

    // --- the page's part (renderer side)
    FakeScriptContextRef newDocument(bool mainFrame = true); // context created
    void releaseContext(const FakeScriptContextRef &context);
    // Calls a native window function of the context as page script would.
    void callNative(const FakeScriptContextRef &context, const QString &name, const ScriptValueList &args);
    static ScriptValue str(const QString &s);
    static ScriptValue fn(int functionId);
    static ScriptValue num(int value);

    // --- records
    QStringList loads;            // LoadURL
    QStringList scripts;          // ExecuteJavaScript
    QStringList navigation;       // "back", "forward", "reload", "stop"
    QList<ProcessMessage> sentToPage;   // SendProcessMessage, in order
    QList<bool> closeRequests;    // CloseBrowser(force)
    bool focused = false;
    bool cursorChangeDisabled = false;
    QList<QPoint> devToolsShown;
    int devToolsClosed = 0;
    QString currentUrl;

    // Browser
    QString mainFrameUrl() const override { return currentUrl; }
    void LoadURL(const QString &url) override { loads.append(url); }
    void GoBack() override { navigation.append(QStringLiteral("back")); }
    void GoForward() override { navigation.append(QStringLiteral("forward")); }
    void Reload() override { navigation.append(QStringLiteral("reload")); }
    void StopLoad() override { navigation.append(QStringLiteral("stop")); }
    void ExecuteJavaScript(const QString &script) override { scripts.append(script); }
    void CloseBrowser(bool force) override { closeRequests.append(force); }
    bool IsClosed() const override { return m_closed; }
    void SendProcessMessage(const ProcessMessage &message) override;
    void SendToBrowserProcess(const ProcessMessage &message) override;
    QWidget *hostWidget() const override;
    void SetFocus(bool focus) override { focused = focus; }
    void SetMouseCursorChangeDisabled(bool disabled) override { cursorChangeDisabled = disabled; }
    void ShowDevTools(const ClientRef &, const QPoint &at) override { devToolsShown.append(at); }
    void CloseDevTools() override { ++devToolsClosed; }

private:
    FakeBrowser(const ClientRef &client, bool popup, QWidget *host);
    BrowserRef self() const { return m_self.lock(); }
    std::weak_ptr<FakeBrowser> m_self;
    ClientRef m_client;
    QPointer<QWidget> m_host;
    bool m_ownsHost = false;
    bool m_closed = false;
    int m_nextContext = 1;
    QList<FakeScriptContextRef> m_contexts;
};

} // namespace engine
