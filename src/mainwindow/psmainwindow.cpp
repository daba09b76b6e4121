/*
 * Keeps the frameless window, its shadows and its resizing in step. The calls go in order:
 * initFrameless stores the native handle, applyMinimumSize sets the lower limit, and showFirstTime
 * builds the shadows and shows the window. From then on the move, resize, show, hide and state
 * events are passed on to PsFrameShadow::update beside Qt's own handling. A resize starts in
 * beginResize, from a shadow or from a press just outside the window's own area, and is carried on
 * by eventFilter until the button is up.
 */
#include "psmainwindow.h"

#include "core/appglobals.h"
#include "mainwindow/psframeshadow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

PsMainWindow::PsMainWindow(QWidget *parent)
    : QWidget(parent)
{
    PsFrameShadow::instance().setMainWindow(this);
}

PsMainWindow::~PsMainWindow()
{
    // The shadow object is shared and outlives this window, so its windows are deleted and its
    // pointer cleared here.
    PsFrameShadow &shadow = PsFrameShadow::instance();
    PsFrameShadow::setShadowsDisabled(true);
    shadow.destroyWindows();
    shadow.setMainWindow(nullptr);
}

void PsMainWindow::initFrameless()
{
    // internalWinId creates nothing: it is 0 while there is no native window, and then the flags
    // stay as they are.
    m_native = internalWinId();
    if (!m_native)
        return;
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint);
}

void PsMainWindow::applyMinimumSize()
{
    setMinimumSize(defaultWidth, defaultHeight);
}

void PsMainWindow::showFirstTime()
{
    PsFrameShadow &shadow = PsFrameShadow::instance();
    shadow.init(PsFrameShadow::activeColor());
    PsFrameShadow::setShadowsDisabled(false);
    shadow.update(PsFrameShadow::Hide);

    const bool hidden = appStartHidden();
    if (hidden) {
        setWindowState(Qt::WindowMinimized);
        hide();
    } else {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize(defaultWidth, defaultHeight);
        // On a 1920 x 1080 screen this gives (710, 340).
        move((size.width() - defaultWidth) / 2, (size.height() - defaultHeight) / 2);
        show();
    }
    // Set after show(), so the updates asked for by the first show's events are ignored and the
    // one below places the shadows. A window started hidden gets them from its later show event.
    m_shownOnce = true;
    if (!hidden)
        shadow.update(PsFrameShadow::Move | PsFrameShadow::Size | PsFrameShadow::Show);
}

// The last inside point is (w - 1, h - 1). At 500 x 400, (499, 399) is client, (500, 10) right and
// (-1, -1) top left. A maximised window has no edges to resize from.
int PsMainWindow::hitTest(const QPoint &point) const
{
    const int x = point.x();
    const int y = point.y();
    const int w = width();
    const int h = height();
    if (windowState() & Qt::WindowMaximized)
        return (x >= 0 && x < w && y >= 0 && y < h) ? HitClient : HitOutside;
    if (y < 0)
        return x < 0 ? HitTopLeft : (x > w - 1 ? HitTopRight : HitTop);
    if (y > h - 1)
        return x < 0 ? HitBottomLeft : (x > w - 1 ? HitBottomRight : HitBottom);
    return x < 0 ? HitLeft : (x > w - 1 ? HitRight : HitClient);
}

Qt::Edges PsMainWindow::edgesForHit(int code)
{
    switch (code) {
    case HitTop: return Qt::TopEdge;
    case HitTopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitRight: return Qt::RightEdge;
    case HitBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case HitBottom: return Qt::BottomEdge;
    case HitBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitLeft: return Qt::LeftEdge;
    case HitTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    default: return Qt::Edges();
    }
}

void PsMainWindow::beginResize(Qt::Edges edges, const QPoint &globalPos)
{
    if (!edges)
        return;
    activateWindow();
    // Followed here rather than handed to the window manager: the press is on
    // a shadow, and the manager would be told where the pointer last was over
    // this window, not where it is.
    m_resizeEdges = edges;
    // Start point and start geometry stay fixed during the drag; each move is computed from them,
    // so clamping does not add up.
    m_resizeStart = globalPos;
    m_resizeGeometry = geometry();
    // Installed on the application, as the moves go to the widget that was pressed, which may be a
    // shadow window.
    qApp->installEventFilter(this);
}

bool PsMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_resizeEdges && (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A move without the left button means the release went elsewhere; it ends the resize as
        // well.
        if (event->type() == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton)) {
            m_resizeEdges = Qt::Edges();
            qApp->removeEventFilter(this);
            return false;
        }
        const QPoint d = mouse->globalPos() - m_resizeStart;
        QRect g = m_resizeGeometry;
        // The opposite edge stays where it is: the size keeps within the
        // window's minimum and maximum on every edge, so that a window of
        // fixed size neither grows nor slides.
        const QSize minimum = minimumSize();
        const QSize maximum = maximumSize();
        // QRect::right() is left + width - 1, hence the + 1. With left 100, right 599 and a
        // minimum width of 500, dragging right by 50 is held at 599 - 500 + 1 = 100.
        if (m_resizeEdges & Qt::LeftEdge)
            g.setLeft(qBound(g.right() - maximum.width() + 1, g.left() + d.x(), g.right() - minimum.width() + 1));
        if (m_resizeEdges & Qt::RightEdge)
            g.setRight(qBound(g.left() + minimum.width() - 1, g.right() + d.x(), g.left() + maximum.width() - 1));
        if (m_resizeEdges & Qt::TopEdge)
            g.setTop(qBound(g.bottom() - maximum.height() + 1, g.top() + d.y(), g.bottom() - minimum.height() + 1));
        if (m_resizeEdges & Qt::BottomEdge)
            g.setBottom(qBound(g.top() + minimum.height() - 1, g.bottom() + d.y(), g.top() + maximum.height() - 1));
        // This raises the move and resize events that carry the shadows along.
        setGeometry(g);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool PsMainWindow::minimisedOrMaximised() const
{
    return windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

void PsMainWindow::moveEvent(QMoveEvent *event)
{
    PsFrameShadow::instance().update(PsFrameShadow::Move);
    QWidget::moveEvent(event);
}

void PsMainWindow::resizeEvent(QResizeEvent *event)
{
    if (minimisedOrMaximised())
        PsFrameShadow::instance().update(PsFrameShadow::Hide);
    else
        PsFrameShadow::instance().update(PsFrameShadow::Move | PsFrameShadow::Size);
    QWidget::resizeEvent(event);
}

void PsMainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window shown minimised or maximised sends Hide, which outranks Size in update.
    PsFrameShadow::instance().update(PsFrameShadow::Size
                                     | (minimisedOrMaximised() ? PsFrameShadow::Hide : PsFrameShadow::Show));
}

void PsMainWindow::hideEvent(QHideEvent *event)
{
    PsFrameShadow::instance().update(PsFrameShadow::Size | PsFrameShadow::Hide);
    QWidget::hideEvent(event);
}

void PsMainWindow::changeEvent(QEvent *event)
{
    PsFrameShadow &shadow = PsFrameShadow::instance();
    if (event->type() == QEvent::WindowStateChange) {
        if (minimisedOrMaximised() || !isVisible())
            shadow.update(PsFrameShadow::Hide);
        else
            shadow.update(PsFrameShadow::Move | PsFrameShadow::Size | PsFrameShadow::Show);
    } else if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            shadow.setColor(PsFrameShadow::activeColor());
            shadow.update(PsFrameShadow::ZOrder);
        } else {
            shadow.setColor(PsFrameShadow::inactiveColor());
        }
        update();
    }
    QWidget::changeEvent(event);
}

void PsMainWindow::mousePressEvent(QMouseEvent *event)
{
    // Points inside answer "client": the pages move the window themselves.
    if (event->button() == Qt::LeftButton) {
        const Qt::Edges edges = edgesForHit(hitTest(event->pos()));
        if (edges) {
            beginResize(edges, event->globalPos());
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

#include "moc_psmainwindow.cpp"
