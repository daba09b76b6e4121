/*
 * Puts an icon with a two-entry menu in the notification area and passes each choice on as a
 * signal, so the owner decides what showing and closing mean.
 */
#include "systemtray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QWidget>

SystemTray::SystemTray(QWidget *parent)
    : QSystemTrayIcon(parent)
{
    createMenu(parent);
    connectActions();
}

SystemTray::~SystemTray()
{
    // The icon lets go of the menu first; m_menu is already null if the parent widget deleted it,
    // and deleting null does nothing.
    setContextMenu(nullptr);
    delete m_menu;
    delete m_openAction;
    delete m_exitAction;
}

void SystemTray::createMenu(QWidget *parentWidget)
{
    setIcon(QIcon(QStringLiteral(":/image/tray")));
    m_menu = new QMenu(parentWidget);
    setContextMenu(m_menu);
    setVisible(true);
    m_openAction = new QAction(QStringLiteral("打开"), this);
    m_exitAction = new QAction(QStringLiteral("退出"), this);
    m_menu->addAction(m_openAction);
    m_menu->addSeparator();
    m_menu->addAction(m_exitAction);
    setContextMenu(m_menu);
}

void SystemTray::connectActions()
{
    connect(m_openAction, &QAction::triggered, this, &SystemTray::doshowWidget);
    connect(m_exitAction, &QAction::triggered, this, &SystemTray::docloseApp);
}

void SystemTray::doshowWidget() { emit showWidget(); }
void SystemTray::docloseApp() { emit closeApp(); }

#include "moc_systemtray.cpp"
