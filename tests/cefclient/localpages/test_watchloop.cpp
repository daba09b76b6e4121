// The responder's watch loops are woken from its worker threads, which may
// still run while a loop stops: a wake-up must never reach a file opened
// after the loop let its own go.
#include "engine/watchloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

TEST(WatchLoop, AWakeDuringStopReachesNoFileOpenedAfter)
{
    int strays = 0;
    for (int round = 0; round < 3000 && strays == 0; ++round) {
        engine::WatchLoop<int> loop;
        ASSERT_TRUE(loop.start([&loop] {
            std::vector<int> items;
            std::vector<pollfd> fds;
            while (loop.take(items)) {
                loop.begin(fds);
                loop.wait(fds, engine::WatchLoop<int>::Clock::now() + std::chrono::seconds(1));
            }
        }));
        std::atomic<bool> going{true};
        std::vector<std::thread> wakers;
        for (int i = 0; i < 3; ++i)
            wakers.emplace_back([&] {
                while (going)
                    loop.wake();
            });
        loop.stop();
        // Take the number the loop let go, as any other thread might.
        const int other = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ASSERT_GE(other, 0);
        going = false;
        for (std::thread &t : wakers)
            t.join();
        uint64_t n;
        if (::read(other, &n, sizeof n) == ssize_t(sizeof n))
            ++strays;
        ::close(other);
    }
    EXPECT_EQ(strays, 0);
}

} // namespace
