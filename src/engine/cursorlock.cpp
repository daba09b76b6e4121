/*
 * Watches the view for new child widgets and each locked widget for cursor changes, and sets the
 * stored cursor again whenever the shape differs. The cursor is copied at construction, so a later
 * change to the view's own cursor is not followed.
 */
#include "engine/cursorlock.h"

#include <QChildEvent>
#include <QWidget>

namespace engine {

CursorLock::CursorLock(QWidget *view) : QObject(view), m_view(view), m_cursor(view->cursor())
{
    view->installEventFilter(this);
    for (QWidget *child : view->findChildren<QWidget *>())
        lock(child);
}

CursorLock::~CursorLock()
{
    m_view->removeEventFilter(this);
    for (QWidget *child : m_view->findChildren<QWidget *>())
        child->removeEventFilter(this);
}

void CursorLock::lock(QWidget *widget)
{
    widget->installEventFilter(this);
    // Setting a cursor sends another CursorChange to the filter just installed; comparing shapes
    // first is what ends that loop.
    if (widget->cursor().shape() != m_cursor.shape())
        widget->setCursor(m_cursor);
}

bool CursorLock::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        // The engine's render widget comes (back) as a child of the view.
        if (event->type() == QEvent::ChildAdded)
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                lock(child);
    } else if (event->type() == QEvent::CursorChange) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->cursor().shape() != m_cursor.shape())
            widget->setCursor(m_cursor); // sends one more change, which then matches
    }
    // Nothing is swallowed, so the widgets still handle their own events.
    return QObject::eventFilter(watched, event);
}

} // namespace engine
