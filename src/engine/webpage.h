#pragma once
// The page of a browser: navigation decisions and new windows. Internal to
// the engine layer.
#include <QWebEnginePage>

namespace engine {

class WebBrowser;

class WebPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}
    WebBrowser *owner = nullptr;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
};

} // namespace engine
