#pragma once
// The browser client: life span of every browser, the main browser and the
// pop-ups, the page map that decides who receives page events, the page
// request channel, local resource serving, the custom scheme and the
// browser policies.
#include "engine/browser.h"
#include "engine/messagerouter.h"
#include "engine/resourcehandler.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class MessageEvent;
namespace window_test {
class Handler;
}

class ClientHandler : public engine::Client,
                      public engine::ResourceHandler,
                      public engine::SchemeHandlerFactory,
                      public std::enable_shared_from_this<ClientHandler>
{
public:
    // The current view: receives page requests and hears of created browsers.
    class Listener
    {
    public:
        virtual ~Listener();
        virtual void OnAfterCreated(engine::BrowserRef browser) = 0;
        // Takes ownership of the event and delivers it on the view's thread.
        virtual void OnMessageEvent(MessageEvent *event) = 0;

        // The browser recorded for this view; read and written under the
        // handler's lock.
        engine::BrowserRef viewBrowser;
    };

    ClientHandler();
    ~ClientHandler() override;

    engine::BrowserRef GetBrowser() const;
    int GetBrowserId() const;
    bool IsClosing() const;

    QWidget *GetMainWindowHandle() const;
    void SetMainWindowHandle(QWidget *window);

    void SetListener(Listener *listener);
    Listener *GetListener() const;
    // A view that goes away withdraws itself (only when it is the current one).
    void RemoveListener(Listener *listener);
    void SetListenerBrowser(Listener *listener, const engine::BrowserRef &browser);
    engine::BrowserRef GetListenerBrowser(Listener *listener) const;

    void SetCurrentPageName(const QString &name);
    QString GetCurrentPageName() const;
    void SetStartupUrl(const QByteArray &url);
    QByteArray GetStartupUrl() const;
    // A closed pop-up's page name stops receiving page events.
    void RemovePage(const QString &name);

    // Page events.
    void SendDevicesChanged(int change);
    void SendUpdateFirmware(const QString &status);
    void SendBrowserMsg(const QString &message, const QString &targetPageName);
    void SendNavStateChanged(bool canGoBack, bool canGoForward);
    // The wait before "devicesChanged" reaches the pages (one second).
    static void setDevicesChangedDelay(int milliseconds);

    bool RegisterSchemeHandler(const QString &schemeName, const QString &domainName);

    // Test and inspection helpers.
    QMap<QString, engine::BrowserRef> pageMap() const;
    QList<engine::BrowserRef> popupBrowsers() const { return m_popupBrowsers; }
    std::shared_ptr<engine::MessageRouterBrowserSide> messageRouter() const { return m_messageRouter; }
    const QList<window_test::Handler *> &queryHandlers() const { return m_queryHandlers; }
    int browserCount() const { return m_browserCount; }
    bool testCheckState() const { return m_testCheckState; }
    int testRadioIndex() const { return m_testRadioIndex; }

    // engine::Client: life span
    void OnAfterCreated(engine::BrowserRef browser) override;
    bool DoClose(engine::BrowserRef browser) override;
    void OnBeforeClose(engine::BrowserRef browser) override;
    bool OnBeforePopup(engine::BrowserRef browser, const QString &targetUrl, const QString &targetFrameName) override;
    // load
    void OnLoadingStateChange(engine::BrowserRef browser, bool isLoading, bool canGoBack, bool canGoForward) override;
    void OnLoadEnd(engine::BrowserRef browser, const engine::FrameInfo &frame, int httpStatusCode) override;
    void OnLoadError(engine::BrowserRef browser, const engine::FrameInfo &frame, int errorCode,
                     const QString &errorText, const QString &failedUrl) override;
    // requests
    bool OnBeforeBrowse(engine::BrowserRef browser, const engine::FrameInfo &frame, const QString &url,
                        bool isRedirect) override;
    void OnRenderProcessTerminated(engine::BrowserRef browser, engine::TerminationStatus status) override;
    // A local address's answer, null for the network. The engine's local
    // responder calls it on its own threads, several at once; it reads
    // nothing but the local root.
    static engine::ResourceHandlerRef GetResourceHandler(engine::BrowserRef browser, const engine::Request &request);
    bool OnQuotaRequest(engine::BrowserRef browser, const QString &origin, qint64 newSize,
                        std::shared_ptr<engine::AllowCallback> callback) override;
    void OnProtocolExecution(engine::BrowserRef browser, const QString &url, bool &allowOsExecution) override;
    bool OnRequestGeolocationPermission(engine::BrowserRef browser, const QString &origin,
                                        std::shared_ptr<engine::AllowCallback> callback) override;
    // context menu, keys, downloads, drags
    void OnBeforeContextMenu(engine::BrowserRef browser, const engine::ContextMenuParams &params,
                             engine::MenuModel &model) override;
    bool OnContextMenuCommand(engine::BrowserRef browser, const engine::ContextMenuParams &params,
                              int commandId) override;
    bool OnKeyEvent(engine::BrowserRef browser, const engine::KeyEvent &event) override;
    void OnBeforeDownload(engine::BrowserRef browser, const QString &suggestedName,
                          std::shared_ptr<engine::DownloadCallback> callback) override;
    bool OnDragEnter(engine::BrowserRef browser, int allowedOperations) override;
    bool OnProcessMessageReceived(engine::BrowserRef browser, const engine::ProcessMessage &message) override;

    void ShowDevTools(engine::BrowserRef browser, const QPoint &inspectElementAt);
    void CloseDevTools(engine::BrowserRef browser);
    void AddTestMenu(engine::MenuModel &model);
    bool RunTestMenuCommand(int commandId);
    static QString GetDownloadPath(const QString &fileName);

    // engine::SchemeHandlerFactory: one short-lived handler per image request.
    engine::ResourceHandlerRef Create(engine::BrowserRef browser, const QString &schemeName,
                                      const engine::Request &request) override;
    // engine::ResourceHandler (the image scheme handler)
    bool ProcessRequest(engine::Request &request, engine::ResourceCallbackRef callback) override;
    void GetResponseHeaders(engine::Response &response, qint64 &responseLength, QString &redirectUrl) override;
    bool ReadResponse(char *dataOut, int bytesToRead, int &bytesRead, engine::ResourceCallbackRef callback) override;
    void Cancel() override {}

    // Local paths: the file below root that an address remainder names, or
    // an empty text when it leaves the root or names a file as a folder.
    // *exists tells whether anything is there.
    static QString resolveInRoot(const QString &root, const QString &relative, bool *exists, bool *regularFile);
    static QByteArray mimeTypeForPath(const QString &path);

private:
    void CreateQueryHandlers();
    void sendToTargets(const QList<engine::BrowserRef> &targets, const engine::ProcessMessage &message);

    // image scheme handler
    QByteArray m_responseBytes;
    QByteArray m_mimeType;
    quint32 m_readPosition = 0;
    int m_responseStatus = 200;

    bool m_testCheckState = true;
    int m_testRadioIndex = 0;
    bool m_cursorChangeDisabled = false;

    mutable QMutex m_lock; // the members below up to the page map
    Listener *m_listener = nullptr;
    QByteArray m_startupUrl;
    engine::BrowserRef m_browser;
    int m_browserId = 0;
    bool m_isClosing = false;
    QString m_currentPageName;
    QMap<QString, engine::BrowserRef> m_pageMap;
    QPointer<QWidget> m_mainWindow;

    QList<engine::BrowserRef> m_popupBrowsers;
    std::shared_ptr<engine::MessageRouterBrowserSide> m_messageRouter;
    QList<window_test::Handler *> m_queryHandlers;
    int m_browserCount = 0;
};

// The one long-lived client of the process.
extern std::shared_ptr<ClientHandler> globalClientHandler;
