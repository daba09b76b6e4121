// The frameless window, its shadows and the tray icon, on an X server of this
// program with a compositing manager (the shadows need one to show).
#include "../desktop/desktopsession.h"
#include "core/appglobals.h"
#include "mainwindow/psframeshadow.h"
#include "mainwindow/psmainwindow.h"
#include "mainwindow/systemtray.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Points at the session that main owns, set before the tests run and cleared after them. Tests use
// it to stop and start the compositor under a living window.
DesktopSession *g_desktop = nullptr;

// A shadow corner whose last row gives the profile 1, 1, 9, 11, ... 111, 75.
QImage shadowCell()
{
    QImage cell(24, 24, QImage::Format_ARGB32);
    cell.fill(qRgba(255, 255, 255, 255));
    // Strength is stored inverted in the blue channel: 9 is written as 255 - 9 = 246 and comes
    // back as 9 in the profile. The white fill has blue 255, so strength 0, which the tables raise
    // to 1.
    const int row[] = {9, 11, 14, 19, 24, 34, 45, 55, 67, 79, 96, 111, 75};
    for (int k = 0; k < 13; ++k)
        cell.setPixel(k, 23, qRgba(0, 0, 255 - row[k], 255));
    // The rest of the row has strength 70, a value none of the expected tables contain, so a read
    // past column 12 would show up.
    for (int k = 13; k < 24; ++k)
        cell.setPixel(k, 23, qRgba(0, 0, 255 - 70, 255));
    return cell;
}

TEST(PsMainWindow, HitTestAnswersClientInsideAndEdgesOutside)
{
    PsMainWindow w;
    w.resize(300, 200);
    // For a 300 by 200 window the last inside point is (299, 199), so x = 300 or y = 200 already
    // counts as outside. The point (300, -5) shows that a corner also answers further out than one
    // pixel.
    const struct { int x, y, code; } cases[] = {
        {0, 0, PsMainWindow::HitClient},      {299, 199, PsMainWindow::HitClient},
        {-1, -1, PsMainWindow::HitTopLeft},   {150, -1, PsMainWindow::HitTop},
        {300, -5, PsMainWindow::HitTopRight}, {300, 100, PsMainWindow::HitRight},
        {300, 200, PsMainWindow::HitBottomRight}, {150, 200, PsMainWindow::HitBottom},
        {-1, 200, PsMainWindow::HitBottomLeft},   {-1, 100, PsMainWindow::HitLeft},
    };
    for (const auto &c : cases)
        EXPECT_EQ(w.hitTest(QPoint(c.x, c.y)), c.code) << c.x << "," << c.y;
    EXPECT_EQ(PsMainWindow::edgesForHit(PsMainWindow::HitTopRight), Qt::TopEdge | Qt::RightEdge);
    EXPECT_EQ(PsMainWindow::edgesForHit(PsMainWindow::HitClient), Qt::Edges());

    // A maximised window offers no edges to resize: a point just left of it gives HitOutside,
    // where the normal state gives HitLeft.
    w.setWindowState(Qt::WindowMaximized);
    EXPECT_EQ(w.hitTest(QPoint(10, 10)), PsMainWindow::HitClient);
    EXPECT_EQ(w.hitTest(QPoint(-1, 10)), PsMainWindow::HitOutside);
}

// The start-hidden flag belongs to the whole program, so it is reset on both sides of each test;
// otherwise the hidden start of one test would change how the next one shows its window.
class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override { setAppStartHidden(false); }
    void TearDown() override { setAppStartHidden(false); }

    // Leaves the window sized, native and frameless but not yet shown; each test decides how it
    // first appears. The shadow object is shared by all tests, so it is filled again here from the
    // drawn cell.
    void prepare(PsMainWindow &w, const QSize &size)
    {
        w.resize(size);
        w.createWinId();
        w.initFrameless();
        w.applyMinimumSize();
        ASSERT_TRUE(PsFrameShadow::instance().init(PsFrameShadow::activeColor(), shadowCell()));
    }
};

TEST_F(FrameTest, TablesComeFromTheShadowCell)
{
    PsMainWindow w;
    prepare(w, QSize(500, 400));
    const PsFrameShadow &s = PsFrameShadow::instance();
    EXPECT_EQ(s.thickness(), 12);
    // Two leading ones, then the first twelve values of the cell's row, 9 to 111. The thirteenth
    // value, 75, is not part of the profile and is looked up at (25, 14) instead.
    const QByteArray expected("\x01\x01\x09\x0b\x0e\x13\x18\x22\x2d\x37\x43\x4f\x60\x6f", 14);
    EXPECT_EQ(s.profile(), expected);
    EXPECT_EQ(s.alphaAt(25, 14), 75);
    EXPECT_EQ(s.alphaAt(0, 20), 1);
    EXPECT_EQ(s.alphaAt(10, 10), 1); // white artwork stays at the lowest value, never 0

    // The band of the top window darkens towards the main window.
    const QImage top = s.render(PsFrameShadow::Top, QSize(200, 12));
    EXPECT_EQ(qAlpha(top.pixel(100, 0)), 1);
    EXPECT_EQ(qAlpha(top.pixel(100, 11)), 79);
    // The bands read the profile at different offsets. Next to the main window, the top band ends
    // on entry 11 (79), the left band on entry 12 (96), and the bottom band starts on entry 13
    // (111), counting from 0.
    const QImage bottom = s.render(PsFrameShadow::Bottom, QSize(200, 12));
    EXPECT_EQ(qAlpha(bottom.pixel(100, 0)), 111);
    const QImage left = s.render(PsFrameShadow::Left, QSize(12, 300));
    EXPECT_EQ(qAlpha(left.pixel(0, 150)), 1);
    EXPECT_EQ(qAlpha(left.pixel(11, 150)), 96);
}

// Without a cell argument init uses its own artwork, which must give the same tables as the drawn
// cell.
TEST_F(FrameTest, BuiltInArtworkGivesTheBand)
{
    PsFrameShadow &s = PsFrameShadow::instance();
    ASSERT_TRUE(s.init(PsFrameShadow::activeColor()));
    EXPECT_EQ(s.thickness(), 12);
    const QByteArray expected("\x01\x01\x09\x0b\x0e\x13\x18\x22\x2d\x37\x43\x4f\x60\x6f", 14);
    EXPECT_EQ(s.profile(), expected);
    EXPECT_EQ(s.alphaAt(25, 14), 75);
    s.destroyWindows();
}

TEST_F(FrameTest, ShadowsFollowTheWindow)
{
    PsMainWindow w;
    prepare(w, QSize(500, 400));
    PsFrameShadow &s = PsFrameShadow::instance();
    EXPECT_TRUE(s.hidden());

    w.showFirstTime();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(w.pos(), QPoint((screen.width() - 500) / 2, (screen.height() - 400) / 2));
    EXPECT_FALSE(s.hidden());

    w.setGeometry(100, 100, 500, 400);
    QCoreApplication::processEvents();
    // The window covers x 100 to 599 and y 100 to 499. Top and bottom bands are only as wide as
    // the window; the side bands start 12 higher, at 88, and are 400 + 2 * 12 = 424 tall, so they
    // cover the corners.
    EXPECT_EQ(s.window(PsFrameShadow::Top)->geometry(), QRect(100, 88, 500, 12));
    EXPECT_EQ(s.window(PsFrameShadow::Bottom)->geometry(), QRect(100, 500, 500, 12));
    EXPECT_EQ(s.window(PsFrameShadow::Left)->geometry(), QRect(88, 88, 12, 424));
    EXPECT_EQ(s.window(PsFrameShadow::Right)->geometry(), QRect(600, 88, 12, 424));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(s.window(i)->isVisible()) << i;

    // A press on the right shadow near its top resizes from the corner.
    EXPECT_EQ(s.edgesAt(PsFrameShadow::Right, QPoint(605, 93)), Qt::TopEdge | Qt::RightEdge);
    // Points are in screen coordinates. Here y = 108 lies beside the window and gives one edge,
    // while 93 above lies over its top at 100 and 505 below lies under its last row, 499, so those
    // two give corners.
    EXPECT_EQ(s.edgesAt(PsFrameShadow::Right, QPoint(605, 108)), Qt::Edges(Qt::RightEdge));
    EXPECT_EQ(s.edgesAt(PsFrameShadow::Left, QPoint(90, 505)), Qt::BottomEdge | Qt::LeftEdge);
    EXPECT_EQ(s.edgesAt(PsFrameShadow::Top, QPoint(300, 90)), Qt::Edges(Qt::TopEdge));

    w.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.hidden());
    w.showNormal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.hidden());
    w.showMaximized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.hidden());
    w.showNormal();
    w.hide();
    // Checked without running the event loop, so hide() has to take the shadows away within the
    // call.
    EXPECT_TRUE(s.hidden());
}

// Without a compositor the bands would be opaque bars: they stay hidden, and
// show again once a compositor runs.
TEST_F(FrameTest, ShadowsShowOnlyWhileACompositorRuns)
{
    PsMainWindow w;
    prepare(w, QSize(500, 400));
    PsFrameShadow &s = PsFrameShadow::instance();
    // Stopped after the set-up but before the first show, so the window appears with no compositor
    // running.
    g_desktop->stopPart(DesktopSession::Compositor);
    w.showFirstTime();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(s.hidden());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(s.window(i)->isVisible()) << i;

    // A compositor that starts brings them, one that ends takes them away,
    // while the window stays as it is.
    for (int round = 0; round < 2; ++round) {
        // The second round proves that the change is still noticed after a full start and stop.
        ASSERT_TRUE(g_desktop->startPart(DesktopSession::Compositor));
        // The compositor starts and ends outside the window's own calls, so the shadows follow
        // only once the event loop has handled the news; the test waits up to 3 seconds for that.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s.hidden(); }, 3000)) << round;
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(s.window(i)->isVisible()) << i;
        g_desktop->stopPart(DesktopSession::Compositor);
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.hidden(); }, 3000)) << round;
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(s.window(i)->isVisible()) << i;
    }
    // Nor does it come back for a window that is not on the screen.
    w.hide();
    // This also leaves the compositor running for later tests, which share the desktop and expect
    // visible shadows.
    ASSERT_TRUE(g_desktop->startPart(DesktopSession::Compositor));
    // Staying hidden has no event to wait for, so the shadows get a fixed time in which they could
    // wrongly appear.
    QTest::qWait(300);
    EXPECT_TRUE(s.hidden());
}

TEST_F(FrameTest, StartedHiddenStaysMinimisedWithoutShadows)
{
    // Has to be set before showFirstTime(), which then keeps the widget hidden and only records
    // the minimised state.
    setAppStartHidden(true);
    PsMainWindow w;
    prepare(w, QSize(1200, 768));
    w.showFirstTime();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isHidden());
    EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(PsFrameShadow::instance().hidden());
}

TEST_F(FrameTest, CentredWithTheDefaultSizeWhateverItsOwn)
{
    PsMainWindow w;
    prepare(w, QSize(1200, 768));
    w.showFirstTime();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The position is worked out from 500 by 400 even though the window is 1200 by 768. On a 1920
    // by 1080 screen that gives (710, 340), not the (360, 156) its own size would give.
    EXPECT_EQ(w.pos(), QPoint((screen.width() - 500) / 2, (screen.height() - 400) / 2));
    EXPECT_EQ(w.minimumSize(), QSize(500, 400));
}

TEST(SystemTray, MenuOpensAndEnds)
{
    QWidget parent;
    SystemTray tray(&parent);
    const QList<QAction *> actions = tray.contextMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("打开"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("退出"));

    // The spies must exist before the actions are triggered, as they count only later signals.
    // Triggering the actions directly needs no open menu.
    QSignalSpy shown(&tray, &SystemTray::showWidget);
    QSignalSpy closed(&tray, &SystemTray::closeApp);
    actions[0]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(closed.count(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing runs no test, so it is answered before a desktop session is started.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Declared before the application so that it outlives it. The environment below has to be set
    // before QApplication is built, because that is when Qt picks its platform and connects to the
    // display.
    DesktopSession desktop(DesktopSession::Compositor);
    if (!desktop.ok())
        return 1;
    g_desktop = &desktop;
    qputenv("DISPLAY", desktop.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // No session bus, and none started on this display: the tray icon docks
    // into the X notification area.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/oxa-no-session-bus");
    int result = 0;
    {
        // The inner scope ends the application, and its display connection, while the X server
        // still runs and g_desktop is still valid.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    g_desktop = nullptr;
    return result;
}
