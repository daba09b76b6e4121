/*
 * Numbers the browsers from one process-wide counter and carries messages from other threads over
 * to the GUI thread.
 */
#include "engine/browser.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace engine {

namespace {
std::atomic<int> g_nextId{1};
}

Browser::Browser(bool popup) : m_id(g_nextId.fetch_add(1)), m_popup(popup) {}
Browser::~Browser() = default;

bool Browser::sendFromGuiThread(const std::weak_ptr<Browser> &browser, const ProcessMessage &message)
{
    // The application object outlives every browser.
    QCoreApplication *app = QCoreApplication::instance();
    // False means nothing was queued: on the GUI thread the caller has to deliver the message
    // itself.
    if (!app || QThread::currentThread() == app->thread())
        return false;
    QMetaObject::invokeMethod(app, [browser, message] {
        if (auto b = browser.lock())
            b->SendProcessMessage(message);
    }, Qt::QueuedConnection);
    return true;
}
Client::~Client() = default;

} // namespace engine
