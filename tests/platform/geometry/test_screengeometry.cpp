#include "platform/screengeometry.h"

#include <gtest/gtest.h>

#include <climits>

// The size fits the desktop; the window may lie partly off it, but its top
// edge stays on it with at least 40 px.
TEST(ScreenGeometry, PageNumbersKeepTheWindowWithinReach)
{
    const QRect desk(0, 0, 1280, 1024);
    const struct { qint64 x, y, w, h; QRect expected; } cases[] = {
        {100, 50, 800, 600, QRect(100, 50, 800, 600)},
        {0, 0, 40000, 40000, QRect(0, 0, 1280, 1024)},
        {-200, 300, 500, 400, QRect(-200, 300, 500, 400)},
        {1100, 900, 500, 400, QRect(1100, 900, 500, 400)},
        {-500, -500, 300, 200, QRect(-260, 0, 300, 200)},
        {1270, 1000, 300, 200, QRect(1240, 984, 300, 200)},
        {10, 10, 0, -5, QRect(10, 10, 120, 80)},
        {qint64(INT_MAX) + 10, qint64(INT_MIN) - 10, INT_MIN, INT_MAX, QRect(1240, 0, 120, 1024)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::clampToDesktop(c.x, c.y, c.w, c.h, desk), c.expected)
            << c.x << "," << c.y << "," << c.w << "," << c.h;
}

TEST(ScreenGeometry, DesktopAwayFromTheOriginAndSmallerThanTheMinimum)
{
    EXPECT_EQ(platform::clampToDesktop(0, 0, 500, 500, QRect(-1280, 100, 1280, 800)), QRect(-40, 100, 500, 500));
    // A desktop smaller than the minimum still yields the minimum, within reach.
    EXPECT_EQ(platform::clampToDesktop(50, 50, 10, 10, QRect(0, 0, 100, 60)), QRect(50, 20, 120, 80));
}
