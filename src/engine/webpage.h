#pragma once
// The page of a browser: navigation decisions and new windows. Internal to
// the engine layer.
#include <QWebEnginePage>

namespace engine {

class WebBrowser;

// Schemes the engine opens itself (lower case): its own, the web's and the
// registered custom ones. Others are put to the client as external protocols.
bool isEngineScheme(const QString &scheme);

class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}
    WebBrowser *owner = nullptr;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceId) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
};

} // namespace engine
