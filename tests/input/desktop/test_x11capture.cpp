// Key capture on the real X server: a key held down repeats its key-down and
// comes up once, as a held key does.
#include "platform/keycapture.h"

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

namespace {

int xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args); }

TEST(X11Capture, AKeyHeldForASecondRepeatsItsKeyDownAndComesUpOnce)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
    auto layer = platform::makeX11KeyCaptureLayer();
    QStringList keys;
    const long handle = layer->install([&](const platform::CapturedKey &key) {
        keys << QStringLiteral("%1 %2").arg(key.message == platform::kWmKeyDown ? "down" : "up").arg(key.scanCode);
    });
    ASSERT_NE(handle, 0);
    ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("a")}), 0);
    QTest::qWait(1000); // the server repeats it meanwhile
    ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("a")}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return keys.contains(QStringLiteral("up 30")); }, 5000));
    QTest::qWait(100);
    layer->remove(handle);
    EXPECT_GE(keys.count(QStringLiteral("down 30")), 2) << keys.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(keys.count(QStringLiteral("up 30")), 1) << keys.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(keys.value(keys.size() - 1), QStringLiteral("up 30"));
    EXPECT_EQ(keys.count(), keys.count(QStringLiteral("down 30")) + 1) << keys.join(QLatin1Char(',')).toStdString();
}

} // namespace
