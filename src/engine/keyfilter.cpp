/*
 * Translates Qt key presses and releases into the client's key events and lets the client swallow
 * them; with no live browser or client they pass through.
 */
#include "engine/keyfilter.h"

#include "engine/webbrowser.h"

#include <QKeyEvent>

namespace engine {

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && m_browser
        && !m_browser->closed && m_browser->client) {
        auto *k = static_cast<QKeyEvent *>(event);
        KeyEvent e;
        e.type = event->type() == QEvent::KeyPress ? KeyEventType::RawKeyDown : KeyEventType::KeyUp;
        switch (k->key()) {
        case Qt::Key_Alt:
            e.windowsKeyCode = 18;
            break;
        case Qt::Key_F10:
            e.windowsKeyCode = 121;
            break;
        default:
            // In this range Qt's codes equal the Windows ones: Key_A is 0x41 and goes out as 65,
            // while Key_Escape lies far above and becomes 0.
            e.windowsKeyCode = (k->key() >= 0x20 && k->key() <= 0x5a) ? k->key() : 0;
        }
        // Keys that would reach a window's menu: Alt held, Alt itself or F10.
        e.isSystemKey = (k->modifiers() & Qt::AltModifier) || k->key() == Qt::Key_Alt || k->key() == Qt::Key_F10;
        // True ends the event here, so the watched object does not get it.
        if (m_browser->client->OnKeyEvent(m_browser->ref(), e))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace engine
