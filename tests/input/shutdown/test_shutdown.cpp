#include "../support/inputtestsupport.h"

#include "input/macrotaskhost.h"
#include "../support/strokefilter_scripted.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Closing the window while a macro plays: the player wakes from its long
// delay, ends, and only then is the client closed and freed; nothing writes
// through the client after that.
TEST(Shutdown, WhileAMacroPlaysNothingTouchesTheClosedClient)
{
    inputtest::useTestKeyDefines();
    auto layer = inputtest::installRecordingHid();
    auto context = std::make_shared<platform::ScriptedFilterContext>();
    platform::setFilterContextFactory([context] { return platform::sharedFilterContext(context); });
    QElapsedTimer timer;
    {
        auto host = std::make_unique<MacroTaskHost>();
        testing::internal::CaptureStdout();
        host->connectVMulti();
        testing::internal::GetCapturedStdout();
        host->restartVirtualDrive();
        ASSERT_TRUE(host->refreshVirtualDrive(QStringLiteral(
            "<map><key scancode='30' flag='0' type='Macro' playtype='2' playcount='1'>"
            "<f value='按下(A)延迟(600000)弹起(A)'/></key></map>")));
        context->pushKey(1, 30, 0);
        ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() == 1; }));
        timer.start();
        host.reset(); // the window goes away: drive, player, then the client
    }
    EXPECT_LT(timer.elapsed(), 60000); // the ten-minute delay was cut short
    EXPECT_TRUE(context->interrupted()); // the stroke loop ended with its owner
    const size_t written = layer->reports().size();
    QThread::msleep(20);
    QCoreApplication::processEvents(); // a late task-finished event finds no client
    EXPECT_EQ(layer->reports().size(), written);
    EXPECT_EQ(layer->writesAfterClose(), 0);
    EXPECT_EQ(layer->openHandles(), 0);
    platform::setFilterContextFactory(nullptr);
    platform::setHidLayer(nullptr);
    setKeyDefineLookup(nullptr);
}

TEST(Shutdown, WithoutTheVirtualDeviceTheClientRunsOn)
{
    auto layer = inputtest::installRecordingHid(false);
    MacroTaskHost host;
    testing::internal::CaptureStdout();
    host.connectVMulti();
    host.connectVMulti(); // a second call does nothing
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failure: Could not find our HID device"), std::string::npos);
    EXPECT_FALSE(host.GetVirtualDeviceStatus());
    EXPECT_NE(host.client(), nullptr);
    EXPECT_FALSE(host.refreshVirtualDrive(QStringLiteral("<map><key scancode='1'><f/></key></map>")));
    host.disconnectVMulti();
    EXPECT_EQ(host.client(), nullptr);
    platform::setHidLayer(nullptr);
}

} // namespace
