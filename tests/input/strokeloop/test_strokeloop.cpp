#include "../support/inputtestsupport.h"

#include "input/device_filter.h"
#include "input/macrotaskhost.h"
#include "../support/strokefilter_scripted.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using platform::ScriptedFilterContext;

namespace {

using inputtest::RecordingSink;

using inputtest::keyRow;

class StrokeLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context = std::make_shared<ScriptedFilterContext>();
        platform::setFilterContextFactory([this] { return platform::sharedFilterContext(context); });
        filter = new DEVICE_FILTER(&thread, &sink);
        ASSERT_TRUE(filter->refreshVirtualDrive(
            QStringLiteral("<map>") + keyRow(30, 0, 1, "A") + keyRow(77, 1, 2, "Right") + keyRow(48, 0, 0, "B")
            + keyRow(46, 0, 3, "C") + keyRow(4, 10, 3, "RightButton") + keyRow(1, 10, 1, "LeftButton")
            + keyRow(16, 10, 7, "Middle") + QStringLiteral("</map>")));
        thread.start();
    }
    void TearDown() override
    {
        filter->stop();
        thread.quit();
        thread.wait();
        delete filter;
        platform::setFilterContextFactory(nullptr);
    }
    // Feeds strokes and waits until the loop has handled them.
    void feed(const std::function<void()> &push)
    {
        push();
        ASSERT_TRUE(context->waitDrained());
    }
    QStringList sentKeys()
    {
        QStringList out;
        for (const auto &s : context->sent())
            out << QStringLiteral("%1:%2/%3").arg(s.device).arg(platform::isFilterMouse(s.device) ? s.stroke.mouse.state : s.stroke.key.code).arg(s.stroke.key.state);
        context->clearSent();
        return out;
    }

    std::shared_ptr<ScriptedFilterContext> context;
    RecordingSink sink;
    QThread thread;
    DEVICE_FILTER *filter = nullptr;
};

TEST_F(StrokeLoop, FiltersEveryKeyAndOnlyTheOtherButtons)
{
    feed([&] { context->pushKey(1, 16, 0); });
    EXPECT_EQ(context->filter(true), 0xFFFF);
    EXPECT_EQ(context->filter(false), 0x03FC);
}

struct StrokeCase
{
    const char *name;
    std::vector<std::pair<int, std::pair<int, int>>> strokes; // device, (code or state, key state)
    QStringList calls;
    QStringList passed;
};
void PrintTo(const StrokeCase &c, std::ostream *os) { *os << c.name; }

class Strokes : public StrokeLoop, public ::testing::WithParamInterface<StrokeCase>
{
};

TEST_P(Strokes, StartAndStopAsThePlayTypeSays)
{
    feed([&] {
        for (const auto &s : GetParam().strokes) {
            if (platform::isFilterMouse(s.first))
                context->pushMouse(s.first, uint16_t(s.second.first));
            else
                context->pushKey(s.first, uint16_t(s.second.first), uint16_t(s.second.second));
        }
    });
    EXPECT_EQ(sink.take(), GetParam().calls);
    EXPECT_EQ(sentKeys(), GetParam().passed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Strokes,
    ::testing::Values(
        // Auto-repeat of a held key starts nothing more; the key never passes.
        StrokeCase{"TypeOneHeld", {{1, {30, 0}}, {1, {30, 0}}, {1, {30, 0}}, {1, {30, 1}}}, {"start A 1 0", "stop 1"}, {}},
        StrokeCase{"TypeTwoExtendedKey", {{2, {77, 2}}, {2, {77, 3}}}, {"start Right 2 0", "stop 1"}, {}},
        StrokeCase{"KeypadSixIsAnotherKey", {{1, {77, 0}}, {1, {77, 1}}}, {}, {"1:77/0", "1:77/1"}},
        StrokeCase{"TypeZeroBothPasses", {{1, {48, 0}}, {1, {48, 1}}}, {"start B 0 0", "start B 0 1"}, {}},
        StrokeCase{"TypeThreeOnRelease", {{1, {46, 0}}, {1, {46, 1}}}, {"start C 3 1"}, {}},
        StrokeCase{"ReleaseWithoutPress", {{1, {30, 1}}}, {}, {}},
        StrokeCase{"UnmappedPassUnchanged", {{1, {16, 0}}, {3, {28, 3}}}, {}, {"1:16/0", "3:28/3"}},
        StrokeCase{"RightButtonTypeThree", {{11, {0x004, 0}}, {11, {0x008, 0}}}, {"start RightButton 3 1"}, {}},
        StrokeCase{"LeftButtonAlwaysPasses", {{11, {0x001, 0}}, {11, {0x002, 0}}}, {}, {"11:1/0", "11:2/0"}},
        StrokeCase{"OtherPlayTypeSwallowsOnly", {{12, {0x010, 0}}, {12, {0x020, 0}}}, {}, {}},
        StrokeCase{"UnmappedButtonPasses", {{11, {0x040, 0}}, {11, {0x080, 0}}}, {}, {"11:64/0", "11:128/0"}}),
    [](const ::testing::TestParamInfo<StrokeCase> &info) { return info.param.name; });

// The release still stops the task its press started, and the key is up:
// once its row is back, its next press starts the task again.
TEST_F(StrokeLoop, AKeyReleasedAfterItsRowWasDroppedPassesAndIsUp)
{
    feed([&] { context->pushKey(1, 30, 0); });
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(46, 0, 3, "C") + QStringLiteral("</map>")));
    feed([&] { context->pushKey(1, 30, 1); });
    EXPECT_EQ(sentKeys(), QStringList({"1:30/1"}));
    EXPECT_EQ(sink.take(), QStringList({"start A 1 0", "stop 1"}));
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(30, 0, 1, "A") + QStringLiteral("</map>")));
    feed([&] { context->pushKey(1, 30, 0); context->pushKey(1, 30, 1); });
    EXPECT_EQ(sink.take(), QStringList({"start A 1 0", "stop 2"}));
    EXPECT_EQ(sentKeys(), QStringList());
}

// A repeat of the key after its row was dropped goes on as a key of its
// own; the release that follows it stops the task all the same.
TEST_F(StrokeLoop, AReleaseAfterRepeatsThatWentOnStopsTheTaskOfThePress)
{
    feed([&] { context->pushKey(2, 77, 2); }); // Right, play type 2
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(46, 0, 3, "C") + QStringLiteral("</map>")));
    feed([&] { context->pushKey(2, 77, 2); }); // auto-repeat, now unmapped
    ASSERT_TRUE(filter->refreshVirtualDrive(QStringLiteral("<map>") + keyRow(77, 1, 2, "Right") + QStringLiteral("</map>")));
    feed([&] { context->pushKey(2, 77, 3); });
    EXPECT_EQ(sentKeys(), QStringList({"2:77/2", "2:77/3"}));
    EXPECT_EQ(sink.take(), QStringList({"start Right 2 0", "stop 1"}));
}

TEST_F(StrokeLoop, TheLoopEndsWithItsOwnerAndWithoutTheDriver)
{
    feed([&] { context->pushKey(1, 16, 0); }); // the loop runs
    filter->stop();
    ASSERT_TRUE(context->interrupted());
    // The thread's event loop still runs; the filter can go.
    thread.quit();
    ASSERT_TRUE(thread.wait(5000));

    platform::setFilterContextFactory([] { return std::unique_ptr<platform::FilterContext>(); });
    DEVICE_FILTER lonely(nullptr, &sink);
    lonely.start(); // returns at once: no driver, nothing remapped
    SUCCEED();
}

// Through the window's task host: mapped keys play through the virtual
// device, a key held while another task is handed over cannot stop it.
TEST(StrokeLoopHost, KeysPlayTheirTasksThroughTheVirtualDevice)
{
    inputtest::useTestKeyDefines();
    auto layer = inputtest::installRecordingHid();
    auto context = std::make_shared<ScriptedFilterContext>();
    platform::setFilterContextFactory([context] { return platform::sharedFilterContext(context); });
    {
        MacroTaskHost host;
        testing::internal::CaptureStdout();
        host.connectVMulti();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(host.GetVirtualDeviceStatus());
        EXPECT_FALSE(host.refreshVirtualDrive(QStringLiteral("<map/>"))); // no drive yet
        host.restartVirtualDrive();
        ASSERT_TRUE(host.refreshVirtualDrive(QStringLiteral(
            "<map><key scancode='30' flag='0' type='Macro' playtype='1' playcount='1'><f value='按下(A)延迟(60000)弹起(A)'/></key>"
            "<key scancode='48' flag='0' type='Macro' playtype='1' playcount='1'><f value='按下(C)延迟(60000)弹起(C)'/></key></map>")));
        context->pushKey(1, 30, 0); // A down: its macro plays and waits
        ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() == 1; }));
        context->pushKey(1, 48, 0); // B down: hands its macro over
        ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() == 4; }));
        context->pushKey(1, 30, 1); // A up: its task no longer plays, B's goes on
        context->pushKey(1, 48, 0); // auto-repeat of B starts nothing
        ASSERT_TRUE(context->waitDrained());
        QThread::msleep(20);
        EXPECT_FALSE(host.player()->idle());
        EXPECT_EQ(layer->reports().size(), 4u);
        context->pushKey(1, 48, 1); // B up stops B
        ASSERT_TRUE(inputtest::waitUntil([&] { return host.player()->idle(); }));
        ASSERT_TRUE(inputtest::waitUntil([&] { return layer->reports().size() >= 7; }));
        QThread::msleep(10);
        QCoreApplication::processEvents();
        const QStringList reports = inputtest::describeAll(layer->reports());
        EXPECT_EQ(reports.mid(0, 6), QStringList({"K 00 04", "K 00 00", "M 00 00", "K 00 06", "K 00 00", "M 00 00"}));
        // Then the release after the task (once per finished task that
        // reaches an idle player, never in the middle of one).
        for (const QString &r : reports.mid(6))
            EXPECT_EQ(r, "K 00 00");
        EXPECT_TRUE(context->sent().empty());
        host.shutdown();
        host.disconnectVMulti();
    }
    EXPECT_EQ(layer->writesAfterClose(), 0);
    platform::setFilterContextFactory(nullptr);
    platform::setHidLayer(nullptr);
    setKeyDefineLookup(nullptr);
}

} // namespace
