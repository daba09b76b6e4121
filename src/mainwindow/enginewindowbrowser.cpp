/*
 * Carries out the window's browser operations: loading and history calls go to the view that
 * asView casts, the rest to globalClientHandler. A widget of another type, or a missing client
 * handler, makes the call quietly do nothing. Page requests travel the other way: a view's
 * jsMessage signal runs the handler given to createView, with a QueryAnswer that leads back to the
 * query's callback.
 */
#include "mainwindow/enginewindowbrowser.h"

#include "cefclient/clienthandler.h"
#include "cefclient/vexawebview.h"

// Passes on whatever answer it is given; keeping to a single one is left to the caller or to a
// wrapper such as OnceAnswer.
void QueryAnswer::Success(const QString &text)
{
    if (m_callback)
        m_callback->Success(text);
}

void QueryAnswer::Failure(int code, const QString &text)
{
    if (m_callback)
        m_callback->Failure(code, text);
}

namespace {

VexaWebView *asView(QWidget *view)
{
    return qobject_cast<VexaWebView *>(view);
}

} // namespace

QWidget *EngineWindowBrowser::createView(QWidget *parent, const RequestHandler &handler)
{
    auto *view = new VexaWebView(parent);
    // The view is the context: no request reaches the handler once it is gone.
    QObject::connect(view, &VexaWebView::jsMessage, view,
                     [handler](const QString &name, const QueryCallbackRef &callback) {
                         if (handler)
                             handler(name, std::make_shared<QueryAnswer>(callback));
                     });
    return view;
}

void EngineWindowBrowser::load(QWidget *view, const QUrl &url)
{
    if (VexaWebView *v = asView(view))
        v->load(url);
}

void EngineWindowBrowser::back(QWidget *view)
{
    if (VexaWebView *v = asView(view))
        v->back();
}

void EngineWindowBrowser::forward(QWidget *view)
{
    if (VexaWebView *v = asView(view))
        v->forward();
}

// True means the load was handed over, not that the page has arrived; false means there is no main
// browser to load it.
bool EngineWindowBrowser::loadInMainBrowser(const QUrl &url)
{
    engine::BrowserRef browser = globalClientHandler ? globalClientHandler->GetBrowser() : nullptr;
    if (!browser)
        return false;
    browser->LoadURL(url.toString());
    return true;
}

void EngineWindowBrowser::setListener(QWidget *view)
{
    if (globalClientHandler)
        globalClientHandler->SetListener(asView(view));
}

void EngineWindowBrowser::setMainWindowHandle(WId handle)
{
    // An id of 0, or of a window that is not a widget of this process, becomes null.
    if (globalClientHandler)
        globalClientHandler->SetMainWindowHandle(handle ? QWidget::find(handle) : nullptr);
}

WId EngineWindowBrowser::mainWindowHandle() const
{
    QWidget *window = globalClientHandler ? globalClientHandler->GetMainWindowHandle() : nullptr;
    // effectiveWinId does not force a native window into being, as winId would; for a widget
    // without one it gives the id of its native parent.
    return window ? window->effectiveWinId() : 0;
}

void EngineWindowBrowser::setCurrentPageName(const QString &name)
{
    if (globalClientHandler)
        globalClientHandler->SetCurrentPageName(name);
}

void EngineWindowBrowser::setStartupUrl(const QString &url)
{
    if (globalClientHandler)
        globalClientHandler->SetStartupUrl(url.toUtf8());
}

void EngineWindowBrowser::removePage(const QString &name)
{
    if (globalClientHandler)
        globalClientHandler->RemovePage(name);
}

void EngineWindowBrowser::sendBrowserMsg(const QString &message, const QString &pageName)
{
    if (globalClientHandler)
        globalClientHandler->SendBrowserMsg(message, pageName);
}

void EngineWindowBrowser::sendDevicesChanged(int change)
{
    if (globalClientHandler)
        globalClientHandler->SendDevicesChanged(change);
}

void EngineWindowBrowser::sendUpdateFirmware(const QString &status)
{
    if (globalClientHandler)
        globalClientHandler->SendUpdateFirmware(status);
}
