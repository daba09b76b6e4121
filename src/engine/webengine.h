#pragma once
// The real browser over Qt WebEngine: start-up hooks, browser creation and the
// profile the browsers use.
#include "engine/browser.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <functional>

class QWebEngineProfile;
class QWidget;

namespace engine {

// Per-browser settings: 0 keeps the engine's default, 1 enables, 2 disables.
struct BrowserSettings
{
    int caret_browsing = 0;
    int universal_access_from_file_urls = 0;
    int file_access_from_file_urls = 0;
    int web_security = 0;
    int text_area_resize = 0;
    int tab_to_links = 0;
};

enum class SchemeSyntax { Host, HostAndPort, Path };

// Registers a scheme with the engine (secure, CORS-enabled). Before
// QApplication exists only.
void registerCustomScheme(const QString &name, SchemeSyntax syntax, int defaultPort = -1);
// The profile new browsers use; QWebEngineProfile::defaultProfile() until set.
void setDefaultProfile(QWebEngineProfile *profile);
QWebEngineProfile *defaultProfile();

// Background colour of every new page.
void setPageBackgroundColor(const QColor &color);

// Creates a browser drawing into a child of parent (a top-level window when
// parent is null) and starts loading url. OnAfterCreated reaches the client
// after this returns, from the event loop.
BrowserRef CreateBrowser(QWidget *parent, const QRect &rect, const ClientRef &client, const QString &url,
                         const BrowserSettings &settings, bool popup = false);

// Tests make their own browsers in place of the engine's (null restores it).
using CreateBrowserHook = std::function<BrowserRef(QWidget *parent, const QRect &rect, const ClientRef &client,
                                                   const QString &url, const BrowserSettings &settings)>;
void setCreateBrowserHook(CreateBrowserHook hook);

} // namespace engine
