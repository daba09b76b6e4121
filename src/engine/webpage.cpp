/*
 * Routes a page's navigations and new windows through the browser's client. Each request is first
 * sorted by scheme: external protocols are put to the client and handed to the desktop if it
 * agrees, the others load unless the client objects. A new window first gets a hidden catcher
 * page, whose first navigation reveals the target and lets the client refuse it or have a pop-up
 * browser opened.
 */
#include "engine/webpage.h"

#include "engine/schemes.h"
#include "engine/webbrowser.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

namespace engine {

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // An external protocol is never opened by the engine itself.
    const bool external = !isEngineScheme(url.scheme().toLower());
    // With no live browser or client to ask, external schemes are refused and the rest follow Qt's
    // default decision.
    if (!owner || owner->closed || !owner->client)
        return !external && QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    FrameInfo frame;
    frame.isMain = isMainFrame;
    if (external) {
        const QString address = url.toString(QUrl::FullyEncoded);
        bool allow = false;
        owner->client->OnProtocolExecution(owner->ref(), address, allow);
        if (allow)
            QDesktopServices::openUrl(url);
        frame.url = address;
        // The load error is reported even when the client allowed the protocol, since the page
        // itself loads nothing in either case.
        owner->client->OnLoadError(owner->ref(), frame, LoadResult::UnknownScheme,
                                   LoadResult::text(LoadResult::UnknownScheme), address);
        return false;
    }
    frame.url = url.toString(QUrl::FullyEncoded);
    if (owner->client->OnBeforeBrowse(owner->ref(), frame, frame.url, false))
        return false;
    return true;
}

namespace {

// A page that only learns where a new window was meant to go; the client then
// refuses it or lets a pop-up browser open there.
class PopupCatcher : public QWebEnginePage
{
public:
    PopupCatcher(QWebEngineProfile *profile, std::weak_ptr<WebBrowser> opener)
        : QWebEnginePage(profile), m_opener(std::move(opener))
    {
        // A window that is opened but never navigated would leave the catcher behind, so it
        // deletes itself after 30 seconds.
        QTimer::singleShot(30000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (m_decided)
            return false;
        m_decided = true;
        // Deletion is deferred because the engine is still inside a call on this page.
        deleteLater();
        auto opener = m_opener.lock();
        if (!opener || opener->closed || !opener->client)
            return false;
        const QString target = url.toString(QUrl::FullyEncoded);
        if (!opener->client->OnBeforePopup(opener->ref(), target, QString()))
            createBrowserImpl(nullptr, QRect(), opener->client, target, BrowserSettings(), true, nullptr);
        return false;
    }

private:
    std::weak_ptr<WebBrowser> m_opener;
    bool m_decided = false;
};

} // namespace

QWebEnginePage *WebPage::createWindow(WebWindowType)
{
    if (!owner || owner->closed)
        return nullptr;
    // The catcher gets a weak reference, so it may outlive the opener without keeping it alive.
    return new PopupCatcher(profile(), owner->self);
}

} // namespace engine
