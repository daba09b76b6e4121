/*
 * Stands in for the browser without any engine: what the window code asks for is kept in plain
 * fields, which a test reads after driving the window. Views are bare widgets, and the request
 * handler given with each one is kept in creation order.
 */
#pragma once
// A recording stand-in for the browser side of the main window.
#include "mainwindow/windowbrowser.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QUrl>
#include <QWidget>

struct FakeBrowser : WindowBrowser
{
    QWidget *createView(QWidget *parent, const RequestHandler &h) override
    {
        auto *view = new QWidget(parent);
        // Gives the view a native window of its own, not just an area painted inside its parent.
        view->setAttribute(Qt::WA_NativeWindow);
        handlers.append(h);
        return view;
    }
    void load(QWidget *, const QUrl &url) override { loads.append(url); }
    void back(QWidget *) override { ++backs; }
    void forward(QWidget *) override { ++forwards; }
    // Answers true for every address, so a caller's false branch is not reached with this fake.
    bool loadInMainBrowser(const QUrl &url) override { mainLoads.append(url); return true; }
    void setListener(QWidget *view) override { listener = view; }
    void setMainWindowHandle(WId h) override { handle = h; }
    WId mainWindowHandle() const override { return handle; }
    void setCurrentPageName(const QString &n) override { pageName = n; }
    void setStartupUrl(const QString &u) override { startup = u; }
    void removePage(const QString &n) override { removed.append(n); }
    // The second argument comes first in the entry: m "hello" with p "main" is kept as
    // "main|hello".
    void sendBrowserMsg(const QString &m, const QString &p) override { messages.append(p + "|" + m); }
    void sendDevicesChanged(int c) override { changes.append(c); }
    // Firmware jobs send from their own thread.
    void sendUpdateFirmware(const QString &status) override
    {
        QMutexLocker lock(&firmwareLock);
        firmwareEvents.append(status);
    }
    // Copies the list under the lock; reading the field directly could meet an append from a job's
    // thread.
    QStringList firmwareEventsNow() const
    {
        QMutexLocker lock(&firmwareLock);
        return firmwareEvents;
    }

    QList<RequestHandler> handlers;
    QList<QUrl> loads, mainLoads;
    int backs = 0, forwards = 0;
    QWidget *listener = nullptr;
    WId handle = 0;
    QString pageName, startup;
    QStringList removed, messages;
    QList<int> changes;
    mutable QMutex firmwareLock;
    QStringList firmwareEvents;
};
