// Key capture's hook: one at a time, swallowing every key while installed.
// What the page receives is shown with the real client (test_clientcapture).
#include "input/keycapturehook.h"

#include <gtest/gtest.h>

namespace {

class Capture : public ::testing::Test
{
protected:
    void SetUp() override { platform::setKeyCaptureLayer(layer); }
    void TearDown() override
    {
        removeKeyCaptureHook();
        platform::setKeyCaptureLayer(nullptr);
    }
    std::shared_ptr<platform::SimulatedKeyCaptureLayer> layer = std::make_shared<platform::SimulatedKeyCaptureLayer>();
};

TEST_F(Capture, OneHookAtATimeAndKeysReachOtherProgramsOnceRemoved)
{
    ASSERT_TRUE(installKeyCaptureHook());
    ASSERT_TRUE(installKeyCaptureHook()); // a second start replaces the hook
    EXPECT_EQ(layer->installed(), 1);
    platform::CapturedKey win;
    win.scanCode = 91;
    win.message = platform::kWmKeyDown;
    EXPECT_TRUE(layer->inject(win)); // taken from the desktop
    EXPECT_EQ(removeKeyCaptureHook(), QString());
    EXPECT_EQ(layer->installed(), 0);
    EXPECT_FALSE(layer->inject(win));
}

TEST_F(Capture, RefusedOrWithoutBrowser)
{
    setKeyCaptureTarget(nullptr); // no main browser yet: keys are swallowed, nothing posted
    ASSERT_TRUE(installKeyCaptureHook());
    platform::CapturedKey a;
    a.scanCode = 30;
    a.message = platform::kWmKeyDown;
    EXPECT_EQ(keyCaptureHookProc(0, a.message, a), 1);
    removeKeyCaptureHook();
    layer->setRefuse(true);
    EXPECT_FALSE(installKeyCaptureHook());
    EXPECT_EQ(layer->installed(), 0);
}

} // namespace
