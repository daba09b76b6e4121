#pragma once
// A frameless dialog window hosting a browser view of its own, opened by the
// page command "OpenView". While it is active its view receives the page
// requests.
#include <QPointer>
#include <QString>
#include <QWidget>

class WindowBrowser;

class PopWidget : public QWidget
{
public:
    // extraFlags join the dialog's own window flags before its view exists.
    PopWidget(const QString &url, int width, int height, QWidget *parent, WindowBrowser *browser,
              const std::function<void(const QString &, const std::shared_ptr<class PageAnswer> &)> &handler,
              Qt::WindowFlags extraFlags = Qt::WindowFlags());
    ~PopWidget() override;

    QWidget *view() const { return m_view; }
    QString url() const { return m_url; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_url;
    QPointer<QWidget> m_view;
    WindowBrowser *m_browser;
};
