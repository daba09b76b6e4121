/*
 * Shows a url in a frameless dialog that holds one browser view, and makes that view the current
 * one when the popup is activated. The constructor creates and loads the view and registers its
 * window handle; the listener and the main window's current popup are set later, in eventFilter.
 * Without a browser the dialog stays empty.
 */
#include "popwidget.h"

#include "core/appglobals.h"
#include "mainwindow/window.h"
#include "mainwindow/windowbrowser.h"

#include <QEvent>
#include <QResizeEvent>

PopWidget::PopWidget(const QString &url, int width, int height, QWidget *parent, WindowBrowser *browser,
                     const std::function<void(const QString &, const std::shared_ptr<PageAnswer> &)> &handler,
                     Qt::WindowFlags extraFlags)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint | extraFlags)
    , m_url(url)
    , m_browser(browser)
{
    resize(width, height);
    if (m_browser) {
        m_view = m_browser->createView(this, handler);
        m_view->resize(width, height);
        m_browser->load(m_view, QUrl(url));
        m_view->setFocus();
    }
    // The popup filters its own events, which is how eventFilter gets to see its activation.
    installEventFilter(this);
    if (m_browser && m_view)
        m_browser->setMainWindowHandle(m_view->winId());
}

PopWidget::~PopWidget()
{
    if (m_view)
        m_view->deleteLater();
}

bool PopWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::WindowActivate) {
        if (m_browser && m_view) {
            m_browser->setListener(m_view);
            m_browser->setMainWindowHandle(m_view->winId());
        }
        // The parent stands in when no main window is registered; if it is no Window, the cast
        // gives null and the step is skipped.
        Window *main = appMainWindow();
        if (!main)
            main = qobject_cast<Window *>(parentWidget());
        if (main)
            main->setCurrentPopup(this);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PopWidget::resizeEvent(QResizeEvent *event)
{
    // Null when the popup was made without a browser.
    if (m_view)
        m_view->resize(event->size());
    QWidget::resizeEvent(event);
}
