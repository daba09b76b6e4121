#pragma once
// Waiting inside the event loop without sleeping between rounds. Qt's own
// test waits sleep 10 ms at a time, and Qt WebEngine does the browser's work
// in this event loop: every step of a page load would wait that long.
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace eventwait {

// Runs the event loop until done() holds or timeoutMs is over; done() then.
inline bool until(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop for ms milliseconds.
inline void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace eventwait
