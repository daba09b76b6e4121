#pragma once
// The notification-area icon through which the hidden main window is shown
// again ("打开") or the application is ended ("退出").
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

class QAction;
class QWidget;

class SystemTray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    explicit SystemTray(QWidget *parent = nullptr);
    ~SystemTray() override;

    QMenu *menu() const { return m_menu; }
    QAction *openAction() const { return m_openAction; }
    QAction *exitAction() const { return m_exitAction; }

signals:
    void showWidget();
    void closeApp();

public slots:
    void doshowWidget();
    void docloseApp();

private:
    void createMenu(QWidget *parentWidget);
    void connectActions();

    QPointer<QMenu> m_menu; // owned with the parent widget, which may go first
    QAction *m_openAction = nullptr;
    QAction *m_exitAction = nullptr;
};
