#pragma once
// The widget that hosts one browser. It becomes the browser client's current
// view when it creates its browser, and re-emits the page requests it is
// handed as jsMessage on the GUI thread.
#include "cefclient/clienthandler.h"
#include "cefclient/messageevent.h"
#include "engine/webengine.h"

#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <atomic>

class VexaWebView : public QWidget, public ClientHandler::Listener
{
    Q_OBJECT
public:
    enum BrowserState { None = 0, Creating = 1, Created = 2 };

    explicit VexaWebView(QWidget *parent = nullptr);
    ~VexaWebView() override;

    void load(const QUrl &url);
    QUrl url() const { return m_url; }
    int browserState() const { return m_browserState.load(); }
    // The client's main browser, whichever view this is.
    engine::BrowserRef browser() const;

    // ClientHandler::Listener
    void OnAfterCreated(engine::BrowserRef browser) override;
    void OnMessageEvent(MessageEvent *event) override;

signals:
    void titleChanged(QString title);
    void urlChanged(QUrl url);
    void loadStarted();
    void loadFinished(bool ok);
    void navStateChanged(bool canGoBack, bool canGoForward);
    void jsMessage(const QString &name, const QueryCallbackRef &callbackPtr);

public slots:
    void back();
    void forward();
    void reload();
    void stop();
    QVariant evaluateJavaScript(const QString &scriptSource);

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool createBrowser(const QSize &size);
    bool loadIntoBrowser(const QUrl &url);
    void resizeBrowser(const QSize &size);
    void applyPendingChanges(const engine::BrowserRef &created);

    std::atomic<int> m_browserState{None};
    QUrl m_url;
    QUrl m_createdUrl;
    bool m_pendingResize = false;
};
