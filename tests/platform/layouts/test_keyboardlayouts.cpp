/*
 * Checks that typingLayoutIndex() returns the position of the first layout name it accepts, and -1
 * when none qualifies.
 */
#include "platform/keyboardlayouts.h"

#include <gtest/gtest.h>

TEST(KeyboardLayouts, FirstEnglishOrMainlandChineseLayoutIsChosen)
{
    // A name must match as a whole: "Chinese" is accepted, "Chinese (Taiwan)" is not.
    const struct { QStringList names; int expected; } cases[] = {
        {{}, -1},
        {{"German", "English (US)", "English (UK)"}, 1},
        {{"English (UK)"}, 0},
        {{"Russian", "Chinese"}, 1},
        {{"Chinese (Taiwan)", "French"}, -1},
        // Only the first ten layouts are looked at.
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "English (US)"}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(typingLayoutIndex(c.names), c.expected) << c.names.join(',').toStdString();
}
