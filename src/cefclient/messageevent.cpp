/*
 * Registers one event type during static initialisation and carries a request's text together with
 * its answering callback.
 */
#include "cefclient/messageevent.h"

const QEvent::Type MessageEvent::eventType = static_cast<QEvent::Type>(QEvent::registerEventType(-1));

MessageEvent::MessageEvent(const QString &name, const QueryCallbackRef &callback)
    : QEvent(eventType), m_name(name), m_callback(callback)
{
}

MessageEvent::~MessageEvent()
{
    m_callback.reset();
}
