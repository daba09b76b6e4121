#pragma once
// What the main window asks of the embedded browser: its views, navigation,
// the browser client's current view, window handle and page names, and the
// page events. The engine's views and client stand behind it in the client;
// tests put a recording stand-in there.
#include "mainwindow/pageanswer.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class WindowBrowser
{
public:
    // Called with each page request that reaches a view.
    using RequestHandler = std::function<void(const QString &, const PageAnswerPtr &)>;

    virtual ~WindowBrowser() = default;

    // A view with its own browser as a child of parent; page requests that
    // reach it go to the handler.
    virtual QWidget *createView(QWidget *parent, const RequestHandler &handler) = 0;
    virtual void load(QWidget *view, const QUrl &url) = 0;
    virtual void back(QWidget *view) = 0;
    virtual void forward(QWidget *view) = 0;
    // Loads into the main browser; false when there is none yet.
    virtual bool loadInMainBrowser(const QUrl &url) = 0;

    virtual void setListener(QWidget *view) = 0;
    virtual void setMainWindowHandle(WId handle) = 0;
    virtual WId mainWindowHandle() const = 0;
    virtual void setCurrentPageName(const QString &name) = 0;
    virtual void setStartupUrl(const QString &url) = 0;
    virtual void removePage(const QString &name) = 0;

    virtual void sendBrowserMsg(const QString &message, const QString &pageName) = 0;
    virtual void sendDevicesChanged(int change) = 0;
    // "onUpdateFirmware" to the current page; called from any thread.
    virtual void sendUpdateFirmware(const QString &status) = 0;
};
