// The native event filter and the main window: only the end of the main
// window's own native window ends the program, also before its handle is
// stored; nothing is taken away from Qt.
#include "core/appglobals.h"
#include "app/application.h"
#include "mainwindow/psapplication.h"
#include "mainwindow/window.h"
#include "mainwindow/windowbrowser.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

xcb_destroy_notify_event_t destroyed(quint32 window)
{
    xcb_destroy_notify_event_t ev = {};
    ev.response_type = XCB_DESTROY_NOTIFY;
    ev.event = window;
    ev.window = window;
    return ev;
}

TEST(EventFilter, OnlyTheMainNativeWindowsEndQuits)
{
    _PsEventFilter filter;
    long result = 0;
    const QByteArray xcb("xcb_generic_event_t");

    // No main window: nothing is looked at.
    xcb_destroy_notify_event_t any = destroyed(0x4242);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, &any, &result));
    EXPECT_FALSE(appQuitting());

    Window window(nullptr);
    window.createWinId();
    setAppMainWindow(&window);
    const quint32 own = quint32(window.internalWinId());
    ASSERT_NE(own, 0u);
    ASSERT_EQ(window.nativeHwnd(), 0u) << "handle not stored before the frameless set-up";

    struct Case
    {
        const char *what;
        quint8 type;
        quint32 window;
    };
    const Case cases[] = {
        {"another window ends before the handle is known", XCB_DESTROY_NOTIFY, 0x4242},
        {"the main window is exposed", XCB_EXPOSE, own},
        {"the main window is unmapped", XCB_UNMAP_NOTIFY, own},
    };
    for (const Case &c : cases) {
        xcb_destroy_notify_event_t ev = destroyed(c.window);
        ev.response_type = c.type;
        EXPECT_FALSE(filter.nativeEventFilter(xcb, &ev, &result)) << c.what;
        EXPECT_FALSE(appQuitting()) << c.what;
    }

    window.setupFrameless();
    EXPECT_EQ(window.nativeHwnd(), WId(own));
    xcb_destroy_notify_event_t other = destroyed(0x4343);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, &other, &result));
    EXPECT_FALSE(appQuitting());

    xcb_destroy_notify_event_t mine = destroyed(own);
    EXPECT_FALSE(filter.nativeEventFilter(xcb, &mine, &result)) << "Qt still sees the event";
    EXPECT_TRUE(appQuitting());
    setAppMainWindow(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The accessors answer only while the application object is registered.
    Application app(argc, argv);
    setAppInstance(&app);
    const int result = RUN_ALL_TESTS();
    setAppInstance(nullptr);
    return result;
}
