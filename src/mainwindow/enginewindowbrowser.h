#pragma once
// The main window's browser side in the client: views are VexaWebViews and
// everything else goes to the one browser client.
#include "cefclient/messageevent.h"
#include "mainwindow/windowbrowser.h"

// A page answer that goes back through the query's own callback.
class QueryAnswer : public PageAnswer
{
public:
    explicit QueryAnswer(QueryCallbackRef callback) : m_callback(std::move(callback)) {}
    void Success(const QString &text) override;
    void Failure(int code, const QString &text) override;

private:
    QueryCallbackRef m_callback;
};

class EngineWindowBrowser : public WindowBrowser
{
public:
    QWidget *createView(QWidget *parent, const RequestHandler &handler) override;
    void load(QWidget *view, const QUrl &url) override;
    void back(QWidget *view) override;
    void forward(QWidget *view) override;
    bool loadInMainBrowser(const QUrl &url) override;

    void setListener(QWidget *view) override;
    void setMainWindowHandle(WId handle) override;
    WId mainWindowHandle() const override;
    void setCurrentPageName(const QString &name) override;
    void setStartupUrl(const QString &url) override;
    void removePage(const QString &name) override;

    void sendBrowserMsg(const QString &message, const QString &pageName) override;
    void sendDevicesChanged(int change) override;
    void sendUpdateFirmware(const QString &status) override;
};
