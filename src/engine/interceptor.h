#pragma once
// Puts a browser's http(s) requests to its client; those the client answers
// are redirected to the internal scheme. Internal to the engine layer.
#include <QWebEngineUrlRequestInterceptor>

namespace engine {

class WebBrowser;

class LocalInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    LocalInterceptor(WebBrowser *browser, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_browser(browser) {}
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    WebBrowser *m_browser;
};

} // namespace engine
