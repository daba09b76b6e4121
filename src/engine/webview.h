#pragma once
// The widget a browser draws into: context menu and drags go to the client.
// Internal to the engine layer.
#include <QWebEngineView>

#include <memory>

namespace engine {

class WebBrowser;

class WebView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent) : QWebEngineView(parent) {}
    ~WebView() override;
    WebBrowser *owner = nullptr;
    // The view keeps its browser alive; a view that goes away closes it.
    std::shared_ptr<WebBrowser> keep;

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
};

} // namespace engine
