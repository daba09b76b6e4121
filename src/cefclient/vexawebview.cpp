/*
 * Builds the browser lazily: load, resizeEvent and showEvent all lead to createBrowser, which goes
 * ahead once there is a client handler and a non-empty size. m_browserState moves from None
 * through Creating to Created; while it is Creating, a new address or size is only remembered, and
 * OnAfterCreated queues applyPendingChanges to deliver it. Page messages take a similar hop, from
 * OnMessageEvent through the event queue to customEvent, which emits jsMessage. Navigation and
 * script calls go straight to the client's main browser and do nothing without one.
 */
#include "cefclient/vexawebview.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QShowEvent>

VexaWebView::VexaWebView(QWidget *parent) : QWidget(parent)
{
    // A queued connection to jsMessage stores its arguments by type name, so the callback type
    // must be registered.
    qRegisterMetaType<QueryCallbackRef>("QueryCallbackRef");
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
}

VexaWebView::~VexaWebView()
{
    // No request may be handed to a view that is gone.
    if (globalClientHandler)
        globalClientHandler->RemoveListener(this);
}

engine::BrowserRef VexaWebView::browser() const
{
    return globalClientHandler ? globalClientHandler->GetBrowser() : nullptr;
}

void VexaWebView::load(const QUrl &url)
{
    m_url = url;
    switch (m_browserState.load()) {
    case None:
        createBrowser(size());
        break;
    case Created:
        loadIntoBrowser(m_url);
        break;
    default:
        break; // applied once the browser exists
    }
}

bool VexaWebView::createBrowser(const QSize &size)
{
    if (m_browserState.load() != None || !globalClientHandler)
        return false;
    // The state stays None here, so a later resize or show tries again: a view that is still 0 x 0
    // gets its browser once it has a size.
    if (size.width() < 1 || size.height() < 1)
        return false;
    engine::BrowserSettings settings;
    settings.caret_browsing = 1;
    settings.universal_access_from_file_urls = 1;
    settings.file_access_from_file_urls = 2;
    settings.web_security = 1;
    settings.text_area_resize = 2;
    settings.tab_to_links = 2;
    globalClientHandler->SetListener(this);
    const QString address = m_url.isEmpty() ? QStringLiteral("about:blank") : m_url.toString();
    // Kept to tell whether a load came during creation: made with A, then load(B) changes only
    // m_url, and applyPendingChanges sees the difference and loads B.
    m_createdUrl = m_url;
    engine::CreateBrowser(this, QRect(0, 0, size.width(), size.height()), globalClientHandler, address, settings);
    m_browserState = Creating;
    return true;
}

bool VexaWebView::loadIntoBrowser(const QUrl &url)
{
    engine::BrowserRef b = browser();
    if (url.isEmpty() || !b)
        return false;
    b->LoadURL(m_url.toString());
    return true;
}

void VexaWebView::OnAfterCreated(engine::BrowserRef browser)
{
    // Later browsers made while this view is current (developer tools) are
    // not this view's: what waited for the view's own browser is not theirs.
    if (m_browserState.exchange(Created) == Created)
        return;
    // A load or resize that came while the browser was being made is applied
    // now; the address goes to the browser just made, which need not be the
    // main one (a pop-up view's).
    std::weak_ptr<engine::Browser> created = browser;
    // Queued, so that the pending address and size are handled on this widget's thread; the weak
    // pointer keeps no browser alive meanwhile, and lock() gives null if it is gone.
    QMetaObject::invokeMethod(this, [this, created] { applyPendingChanges(created.lock()); }, Qt::QueuedConnection);
}

void VexaWebView::applyPendingChanges(const engine::BrowserRef &created)
{
    if (m_url != m_createdUrl) {
        m_createdUrl = m_url;
        if (created && !m_url.isEmpty())
            created->LoadURL(m_url.toString());
    }
    if (m_pendingResize) {
        m_pendingResize = false;
        resizeBrowser(size());
    }
}

void VexaWebView::OnMessageEvent(MessageEvent *event)
{
    // postEvent may be called from any thread and takes ownership, so event must be on the heap
    // and is not touched afterwards.
    QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
}

void VexaWebView::customEvent(QEvent *event)
{
    if (event->type() != MessageEvent::eventType)
        return;
    auto *message = static_cast<MessageEvent *>(event);
    emit jsMessage(message->name(), message->callback());
}

void VexaWebView::resizeEvent(QResizeEvent *event)
{
    switch (m_browserState.load()) {
    case None:
        createBrowser(event->size());
        break;
    case Creating:
        m_pendingResize = true;
        break;
    default:
        resizeBrowser(event->size());
    }
    QWidget::resizeEvent(event);
}

void VexaWebView::resizeBrowser(const QSize &size)
{
    if (!globalClientHandler)
        return;
    ClientHandler::Listener *current = globalClientHandler->GetListener();
    engine::BrowserRef b = globalClientHandler->GetListenerBrowser(current);
    if (!current || !b)
        return;
    if (QWidget *w = b->hostWidget())
        w->setGeometry(0, 0, size.width(), size.height());
}

void VexaWebView::showEvent(QShowEvent *event)
{
    // Does nothing unless the state is None, so repeated shows make no second browser.
    createBrowser(size());
    QWidget::showEvent(event);
}

void VexaWebView::closeEvent(QCloseEvent *event)
{
    if (globalClientHandler && !globalClientHandler->IsClosing()) {
        if (engine::BrowserRef b = browser())
            b->CloseBrowser(false);
    }
    event->accept();
}

void VexaWebView::back()
{
    if (engine::BrowserRef b = browser())
        b->GoBack();
}

void VexaWebView::forward()
{
    if (engine::BrowserRef b = browser())
        b->GoForward();
}

void VexaWebView::reload()
{
    if (engine::BrowserRef b = browser())
        b->Reload();
}

void VexaWebView::stop()
{
    if (engine::BrowserRef b = browser())
        b->StopLoad();
}

QVariant VexaWebView::evaluateJavaScript(const QString &scriptSource)
{
    engine::BrowserRef b = browser();
    if (!b)
        return QVariant(false);
    // The script's own result is not returned; true means only that a browser was there to take
    // it.
    b->ExecuteJavaScript(scriptSource);
    return QVariant(true);
}
