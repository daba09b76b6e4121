// A second start shows the first instance's window, also when the first was
// started hidden ("-autostart"); the window is looked up on the X server by
// its process and its title.
#include "../../support/clientprocess.h"

#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

QByteArray property(Display *dpy, ::Window w, const char *name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QByteArray out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False, type, &actualType, &format,
                           &count, &after, &data) == Success && data && actualType == type) {
        const int item = format == 32 ? int(sizeof(long)) : format / 8;
        out = QByteArray(reinterpret_cast<const char *>(data), int(count) * item);
    }
    if (data)
        XFree(data);
    return out;
}

// Whether a top-level window of pid with the given title is on screen;
// found is set when such a window exists at all.
bool windowViewable(quint64 pid, const QString &title, bool *found)
{
    *found = false;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    ::Window root = 0, parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    bool viewable = false;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            const QByteArray pidData = property(dpy, children[i], "_NET_WM_PID", XA_CARDINAL);
            if (pidData.size() < int(sizeof(long)) || quint64(*reinterpret_cast<const unsigned long *>(pidData.constData())) != pid)
                continue;
            if (QString::fromUtf8(property(dpy, children[i], "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False))) != title)
                continue;
            *found = true;
            XWindowAttributes attrs;
            if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
                viewable = true;
        }
        XFree(children);
    }
    XCloseDisplay(dpy);
    return viewable;
}

TEST(ShowFirstInstance, SecondStartShowsAWindowStartedHidden)
{
    ClientSandbox box;
    ASSERT_TRUE(box.isValid());
    QProcess *first = box.start(QString(), {QStringLiteral("-autostart")});
    ASSERT_TRUE(box.waitForLog(QStringLiteral("mainwindow show!"), 60000)) << box.log().toStdString();
    const quint64 pid = quint64(first->processId());
    const QString title = QStringLiteral("Oxa"); // the built-in profile's "Name"

    bool found = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowViewable(pid, title, &found) || found; }, 10000));
    EXPECT_FALSE(windowViewable(pid, title, &found)) << "started hidden";

    QProcess *second = box.start();
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowViewable(pid, title, &found); }, 15000)) << "found: " << found;
    EXPECT_EQ(first->state(), QProcess::Running);
}

} // namespace
