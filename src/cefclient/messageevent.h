#pragma once
// A page request on its way to the GUI thread: the request text and the
// callback that answers it.
#include "engine/messagerouter.h"

#include <QEvent>
#include <QString>

using QueryCallbackRef = engine::MessageRouterBrowserSide::CallbackRef;

class MessageEvent : public QEvent
{
public:
    static const QEvent::Type eventType;

    MessageEvent(const QString &name, const QueryCallbackRef &callback);
    ~MessageEvent() override;

    QString name() const { return m_name; }
    QueryCallbackRef callback() const { return m_callback; }

private:
    QString m_name;
    QueryCallbackRef m_callback;
};
