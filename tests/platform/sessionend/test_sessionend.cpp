// SIGTERM reaches the GUI thread as sessionEnding(), through the event loop.
#include "platform/sessionend.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

TEST(SessionEnd, TerminateSignalArrivesInTheEventLoop)
{
    SessionEndWatcher watcher;
    ASSERT_TRUE(watcher.watchesTerminate());
    QSignalSpy spy(&watcher, &SessionEndWatcher::sessionEnding);

    // From another thread, as a signal may arrive on any of them.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    EXPECT_EQ(spy.count(), 0); // never from inside the handler
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.count(), 1);
}

TEST(SessionEnd, OnlyOneWatcherOwnsTheSignalAndGivesItBack)
{
    struct sigaction before;
    ::sigaction(SIGTERM, nullptr, &before);
    {
        SessionEndWatcher first;
        SessionEndWatcher second;
        EXPECT_TRUE(first.watchesTerminate());
        EXPECT_FALSE(second.watchesTerminate());
    }
    struct sigaction after;
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    SessionEndWatcher again;
    EXPECT_TRUE(again.watchesTerminate());
}

} // namespace
