#include "input/keycapturehook.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

#include <gtest/gtest.h>

namespace {

class KeyRecorder : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto *k = static_cast<QKeyEvent *>(e);
            keys.push_back({e->type() == QEvent::KeyPress, k->nativeScanCode(), k->key()});
            return true;
        }
        return QObject::event(e);
    }
    struct Key
    {
        bool down;
        quint32 scan;
        int key;
    };
    std::vector<Key> keys;
};

class Capture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        layer = std::make_shared<platform::SimulatedKeyCaptureLayer>();
        platform::setKeyCaptureLayer(layer);
        setKeyCaptureTarget([this]() -> QObject * { return target.get(); });
    }
    void TearDown() override
    {
        removeKeyCaptureHook();
        setKeyCaptureTarget(nullptr);
        platform::setKeyCaptureLayer(nullptr);
    }
    std::shared_ptr<platform::SimulatedKeyCaptureLayer> layer;
    std::unique_ptr<KeyRecorder> target = std::make_unique<KeyRecorder>();
};

TEST_F(Capture, KeysGoToTheBrowserWindowWithTheirScanCode)
{
    ASSERT_TRUE(installKeyCaptureHook());
    ASSERT_TRUE(installKeyCaptureHook()); // a second start replaces the hook
    EXPECT_EQ(layer->installed(), 1);
    platform::CapturedKey win;
    win.scanCode = 91;
    win.qtKey = Qt::Key_Meta;
    win.message = platform::kWmKeyDown;
    EXPECT_TRUE(layer->inject(win));
    win.message = platform::kWmKeyUp;
    layer->inject(win);
    QCoreApplication::processEvents();
    ASSERT_EQ(target->keys.size(), 2u);
    EXPECT_TRUE(target->keys[0].down);
    EXPECT_FALSE(target->keys[1].down);
    EXPECT_EQ(target->keys[0].scan, 91u);
    EXPECT_EQ(target->keys[0].key, int(Qt::Key_Meta));

    EXPECT_EQ(removeKeyCaptureHook(), QString());
    EXPECT_EQ(layer->installed(), 0);
    EXPECT_FALSE(layer->inject(win)); // keys reach other programs again
}

TEST_F(Capture, RefusedOrWithoutBrowser)
{
    target.reset(); // no main browser yet: keys are swallowed, nothing posted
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
