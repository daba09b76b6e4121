/*
 * Opens, raises and closes the developer tools of a browser, which remembers them through a weak
 * reference and so does not keep them alive.
 */
#include "engine/webbrowser.h"
#include "engine/webpage.h"

#include <QWidget>

namespace engine {

void WebBrowser::ShowDevTools(const ClientRef &devClient, const QPoint &inspectAt)
{
    if (closed || !page)
        return;
    BrowserRef existing = devTools.lock();
    if (!existing || existing->IsClosed()) {
        existing = createBrowserImpl(nullptr, QRect(), devClient, QString(), BrowserSettings(), true, page);
        devTools = existing;
    } else if (QWidget *w = existing->hostWidget()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
    // A null point, which (0, 0) also is, opens the tools without inspecting an element.
    if (!inspectAt.isNull())
        page->triggerAction(QWebEnginePage::InspectElement); // the element under the context menu
}

void WebBrowser::CloseDevTools()
{
    if (auto d = devTools.lock())
        d->CloseBrowser(true);
}

} // namespace engine
