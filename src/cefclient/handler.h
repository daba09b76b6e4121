#pragma once
// The browser side of page requests: "MoveWindow" and {"FuncName":"MinisizeWindow"}
// are handled here, every other request goes to the current view as a MessageEvent.
#include "engine/messagerouter.h"

#include <QByteArray>
#include <QList>

#include <functional>

class QWidget;

namespace window_test {

class Handler : public engine::MessageRouterBrowserSide::Handler
{
public:
    bool OnQuery(engine::BrowserRef browser, const engine::FrameInfo &frame, qint64 queryId, const QString &request,
                 bool persistent, engine::MessageRouterBrowserSide::CallbackRef callback) override;
};

void AddQueryHandler(QList<Handler *> &handlers);

// The numbers of a move request: the integers after the first eleven bytes.
QList<int> parseMoveArguments(const QByteArray &request);

void MoveRootWindow(QWidget *window, int dx, int dy, int width, int height);
// Shows the top-level window in the state, or restores it when it is in it.
void ToggleRootWindow(QWidget *window, Qt::WindowState state);
void MinimizeRootWindow(QWidget *window);

// Writes back the main window's file cache before a minimise request; the
// main window installs it (and removes it with null) for its lifetime.
void setFileCacheFlush(std::function<void()> flush);

} // namespace window_test
