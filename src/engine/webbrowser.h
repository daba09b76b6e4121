#pragma once
// The browser over a QWebEngineView and its page. Internal to the engine layer.
#include "engine/browser.h"
#include "engine/loadresult.h"
#include "engine/webengine.h"

#include <QPointer>

#include <memory>

class QTimer;
class QWebChannel;
class QWebEnginePage;

namespace engine {

class CursorLock;
class PageBridge;
class WebPage;
class WebView;

class WebBrowser : public Browser
{
public:
    WebBrowser(bool popup, ClientRef client) : Browser(popup), client(std::move(client)) {}

    std::weak_ptr<WebBrowser> self;
    ClientRef client;
    QPointer<WebView> view;
    QPointer<WebPage> page;
    QPointer<PageBridge> bridge;
    QPointer<QWebChannel> channel;
    QPointer<CursorLock> cursorLock;
    std::weak_ptr<Browser> devTools;
    bool closed = false;
    LoadResult load;
    // Hand-overs since the page's bridge last came up.
    int bridgeRecoveries = 0;
    // Asks the main document's bridge how it stands, from a load's start
    // until the document is loaded and has the channel (or none to have).
    QPointer<QTimer> bridgeCheck;
    bool loading = false;

    BrowserRef ref() const { return self.lock(); }

    QString mainFrameUrl() const override;
    void LoadURL(const QString &url) override;
    void GoBack() override;
    void GoForward() override;
    void Reload() override;
    void StopLoad() override;
    void ExecuteJavaScript(const QString &script) override;
    void CloseBrowser(bool force) override;
    bool IsClosed() const override { return closed; }

    void SendProcessMessage(const ProcessMessage &message) override;
    void SendToBrowserProcess(const ProcessMessage &message) override;

    QWidget *hostWidget() const override;
    void SetFocus(bool focus) override;
    void SetMouseCursorChangeDisabled(bool disabled) override;
    void ShowDevTools(const ClientRef &devClient, const QPoint &inspectAt) override;
    void CloseDevTools() override;

    void destroy();
    // A document came without the page bridge's transport: handed over
    // again, twice at most until a document has it; false when not.
    bool bridgeLost();
    void checkBridge();
    FrameInfo mainFrame() const;
    LoadResult::Entry historyEntry() const;
    void loadingState(bool loading);
};

WebBrowser *browserOfPage(QWebEnginePage *page);

// Makes a browser; inspected non-null makes the DevTools browser of that page.
BrowserRef createBrowserImpl(QWidget *parent, const QRect &rect, const ClientRef &client, const QString &url,
                             const BrowserSettings &settings, bool popup, QWebEnginePage *inspected);

} // namespace engine
