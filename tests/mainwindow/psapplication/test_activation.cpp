// Bringing the first instance's window to the front: the title pattern, the
// window an xcb event is about, and the activation request a window manager
// receives (this test plays the window manager on the test's X server).
#include "../desktop/desktopsession.h"
#include "mainwindow/psapplication.h"
#include "platform/x11windows.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

// An X server of this test program alone: the stand-in window manager must
// not meet other tests' windows.
class PrivateXServer : public ::testing::Environment
{
public:
    void SetUp() override
    {
        desktop = std::make_unique<DesktopSession>(0, QSize(640, 480));
        ASSERT_TRUE(desktop->ok());
        qputenv("DISPLAY", desktop->display().toLocal8Bit());
    }
    void TearDown() override { desktop.reset(); }

private:
    std::unique_ptr<DesktopSession> desktop;
};

const auto *g_xserver = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

TEST(ActivateTitle, PatternTakesTheNameAndAnOptionalNumber)
{
    struct Case
    {
        const char *title;
        bool matches;
    };
    const Case cases[] = {
        {"岚科助手", true},
        {"岚科助手(2)", true},
        {"岚科助手  (12)", true},
        {"岚科助手 (x)", false},
        {"岚科助手 - 设置", false},
        {"Oxa", false},
        {" 岚科助手", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(activateTitlePattern().match(QString::fromUtf8(c.title)).hasMatch(), c.matches) << c.title;
}

TEST(XcbEvents, WindowOfTheEvent)
{
    xcb_button_press_event_t press = {};
    press.response_type = XCB_BUTTON_PRESS;
    press.event = 0x1234;
    EXPECT_EQ(platform::xcbEventWindow(&press), 0x1234u);

    xcb_configure_notify_event_t configure = {};
    configure.response_type = XCB_CONFIGURE_NOTIFY | 0x80; // sent by a client
    configure.event = 0x1;
    configure.window = 0x5678;
    EXPECT_EQ(platform::xcbEventWindow(&configure), 0x5678u);

    xcb_generic_event_t keymap = {};
    keymap.response_type = XCB_KEYMAP_NOTIFY;
    EXPECT_EQ(platform::xcbEventWindow(&keymap), 0u);
    EXPECT_EQ(platform::xcbEventWindow(nullptr), 0u);
}

// A client window with a process id and title, listed by a stand-in window
// manager that watches the root window for activation requests.
class FakeWindowManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        root = DefaultRootWindow(dpy);
        clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
        activeWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        XDeleteProperty(dpy, root, clientList);
        XSync(dpy, False);
    }
    void TearDown() override
    {
        if (!dpy)
            return;
        XDeleteProperty(dpy, root, clientList);
        for (::Window w : windows)
            XDestroyWindow(dpy, w);
        XCloseDisplay(dpy);
    }

    ::Window addClient(unsigned long pid, const QString &title)
    {
        ::Window w = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&pid), 1);
        const QByteArray utf8 = title.toUtf8();
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(utf8.constData()), utf8.size());
        windows.push_back(w);
        XChangeProperty(dpy, root, clientList, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(windows.data()), int(windows.size()));
        return w;
    }

    void watchRoot()
    {
        XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(dpy, False);
    }

    // The window of the next activation request, 0 when none comes.
    ::Window nextActivation(int timeoutMs)
    {
        XSync(dpy, False);
        for (;;) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == ClientMessage && ev.xclient.message_type == activeWindow)
                    return ev.xclient.window;
            }
            pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return 0;
        }
    }

    Display *dpy = nullptr;
    ::Window root = 0;
    Atom clientList = 0;
    Atom activeWindow = 0;
    std::vector<::Window> windows;
};

TEST_F(FakeWindowManager, ActivatesTheWindowOfTheProcessWithTheMainTitle)
{
    addClient(4242, QStringLiteral("岚科助手 (3)")); // other process
    addClient(777, QStringLiteral("Settings"));      // our process, other title
    const ::Window main = addClient(777, QStringLiteral("岚科助手"));
    watchRoot();

    activateProcessWindow(777);
    EXPECT_EQ(nextActivation(5000), main);
}

TEST_F(FakeWindowManager, NothingWithoutAMatchingWindow)
{
    addClient(777, QStringLiteral("Oxa"));
    watchRoot();
    EXPECT_FALSE(platform::activateWindowOfProcess(777, [](const QString &t) {
        return activateTitlePattern().match(t).hasMatch();
    }));
    EXPECT_FALSE(platform::activateWindowOfProcess(0, [](const QString &) { return true; }));
}

TEST_F(FakeWindowManager, NoWindowManagerIsACleanNoOp)
{
    // No client list on the root window: nobody to ask.
    EXPECT_FALSE(platform::activateWindowOfProcess(777, [](const QString &) { return true; }));
    activateProcessWindow(777);
}

TEST(NoDisplay, ActivationIsACleanNoOp)
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":9999");
    EXPECT_FALSE(platform::activateWindowOfProcess(777, [](const QString &) { return true; }));
    qputenv("DISPLAY", display);
}

} // namespace
