#pragma once
// Key presses of a browser's window, put to the client before the page sees
// them. Internal to the engine layer.
#include <QObject>

namespace engine {

class WebBrowser;

class KeyFilter : public QObject
{
public:
    KeyFilter(WebBrowser *browser, QObject *parent) : QObject(parent), m_browser(browser) {}
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WebBrowser *m_browser;
};

} // namespace engine
