/*
 * Connects the browser's widget to its client. Context menus are built from the engine's standard
 * menu, which the client may edit before it is shown, and chosen commands go back to the client
 * later from the menu's signal. Incoming drags are offered to the client first. The view also
 * shares ownership of its browser, so closing or destroying it ends the browser.
 */
#include "engine/webview.h"

#include "engine/menumodel.h"
#include "engine/webbrowser.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMenu>
#include <QWebEngineContextMenuData>

namespace engine {

WebView::~WebView()
{
    if (keep) {
        // The local reference keeps the browser alive until destroy() returns. Its view pointer is
        // cleared first because this widget is already being torn down.
        std::shared_ptr<WebBrowser> b = std::move(keep);
        b->view.clear();
        b->destroy();
    }
}

void WebView::closeEvent(QCloseEvent *event)
{
    // A browser in a window of its own (developer tools, a pop-up) goes with
    // its window, as it does when its window's close button is pressed.
    if (!parentWidget() && owner && !owner->closed)
        owner->CloseBrowser(true);
    QWebEngineView::closeEvent(event);
}

void WebView::contextMenuEvent(QContextMenuEvent *event)
{
    if (!owner || owner->closed || !owner->client) {
        QWebEngineView::contextMenuEvent(event);
        return;
    }
    const QWebEngineContextMenuData data = page()->contextMenuData();
    ContextMenuParams params;
    params.typeFlags = 0;
    if (data.linkUrl().isValid())
        params.typeFlags |= CM_TYPEFLAG_LINK;
    if (data.mediaType() != QWebEngineContextMenuData::MediaTypeNone)
        params.typeFlags |= CM_TYPEFLAG_MEDIA;
    if (!data.selectedText().isEmpty())
        params.typeFlags |= CM_TYPEFLAG_SELECTION;
    if (data.isContentEditable())
        params.typeFlags |= CM_TYPEFLAG_EDITABLE;
    // The page flag is set only when nothing else matched: a selected link gives LINK and
    // SELECTION without PAGE.
    if (!params.typeFlags)
        params.typeFlags = CM_TYPEFLAG_PAGE;
    params.x = data.position().x();
    params.y = data.position().y();

    QMenu *menu = page()->createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    {
        QMenuModel model(menu);
        owner->client->OnBeforeContextMenu(owner->ref(), params, model);
    }
    // A client that removes every action suppresses the menu. It is never shown, so no close would
    // delete it.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    // The browser may close while the menu is open, hence the weak reference. Actions without data
    // are not reported to the client.
    std::weak_ptr<WebBrowser> weak = owner->self;
    QObject::connect(menu, &QMenu::triggered, menu, [weak, params](QAction *action) {
        auto b = weak.lock();
        if (!b || b->closed || !b->client || !action->data().isValid())
            return;
        b->client->OnContextMenuCommand(b->ref(), params, action->data().toInt());
    });
    menu->popup(event->globalPos());
}

void WebView::dragEnterEvent(QDragEnterEvent *event)
{
    if (owner && !owner->closed && owner->client) {
        int ops = 0;
        if (event->possibleActions() & Qt::CopyAction)
            ops |= DRAG_OPERATION_COPY;
        if (event->possibleActions() & Qt::LinkAction)
            ops |= DRAG_OPERATION_LINK;
        if (event->possibleActions() & Qt::MoveAction)
            ops |= DRAG_OPERATION_MOVE;
        // True from the client refuses the drag; otherwise the view handles it as usual.
        if (owner->client->OnDragEnter(owner->ref(), ops)) {
            event->ignore();
            return;
        }
    }
    QWebEngineView::dragEnterEvent(event);
}

} // namespace engine
