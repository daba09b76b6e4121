#pragma once
// An X desktop of one test: a private Xvfb with, as asked, a window manager
// (openbox), a notification area (trayer) and a compositing manager
// (xcompmgr). Tests look at its windows through Xlib and take screenshots.
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

struct DesktopWindow
{
    unsigned long id = 0;
    QRect rect;          // on the screen
    bool viewable = false;
    int wmState = 0;     // WM_STATE: 0 withdrawn/none, 1 normal, 3 iconic
    QString name;        // WM_NAME / _NET_WM_NAME
    QString wmClass;     // the instance part of WM_CLASS
};

class DesktopSession
{
public:
    enum Part { WindowManager = 1, Tray = 2, Compositor = 4 };

    explicit DesktopSession(int parts = 0, const QSize &screen = QSize(1280, 1024));
    ~DesktopSession();

    bool ok() const { return m_ok; }
    QString display() const { return m_display; }
    QSize screenSize() const { return m_screen; }

    // Starts or stops one part while the desktop runs.
    bool startPart(Part part);
    void stopPart(Part part);

    // Top-level windows (below the window manager's frames) of a process.
    QList<DesktopWindow> windowsOf(qint64 pid) const;
    // The window the window manager reports active, or the focus without one.
    unsigned long activeWindow() const;
    // Mapped windows whose class is name (as Qt names them: the object name).
    QList<DesktopWindow> windowsNamed(const QString &name) const;

    QImage screenshot(const QString &savePath = QString()) const;
    // xdotool on this desktop.
    bool xdotool(const QStringList &args) const;

private:
    // Until the owner process took the selection; false when it ended first.
    bool waitForSelection(const char *name, int timeoutMs, const QProcess *owner) const;

    bool m_ok = false;
    QString m_display;
    QSize m_screen;
    QProcess m_server;
    std::vector<std::pair<int, std::unique_ptr<QProcess>>> m_parts;
};
