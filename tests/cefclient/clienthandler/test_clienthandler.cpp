// Life span, main browser, pop-ups, page map, router lifetime, load errors,
// renderer crashes and the page events, through fake browsers.
#include "../fakehost.h"
#include "cefclient/handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace {

// Most checks read sentToPage, the list of messages each fake browser was sent, so a test can tell
// which browser got an event and which did not.
class ClientHandlerTest : public FakeHost
{
protected:
    void TearDown() override
    {
        // The delay is set through a static function and so outlives the test that shortened it.
        // Putting it back here also covers a test that an ASSERT ended early.
        ClientHandler::setDevicesChangedDelay(1000);
        FakeHost::TearDown();
    }
    // Messages of other names on the same browser do not disturb the count, so a test need not
    // clear the list first.
    static int count(const engine::FakeBrowserRef &b, const QString &name)
    {
        int n = 0;
        for (const auto &m : b->sentToPage)
            n += m.name == name;
        return n;
    }
};

TEST_F(ClientHandlerTest, FirstBrowserIsMainAndPopupsAreListed)
{
    RecordingListener view;
    client->SetListener(&view);
    auto main = newBrowser();
    auto devtools = newBrowser(true);
    EXPECT_TRUE(client->GetBrowser()->IsSame(main));
    EXPECT_EQ(client->GetBrowserId(), main->GetIdentifier());
    EXPECT_TRUE(client->GetListenerBrowser(&view)->IsSame(main));
    ASSERT_EQ(client->popupBrowsers().size(), 1);
    EXPECT_TRUE(client->popupBrowsers()[0]->IsSame(devtools));
    EXPECT_EQ(view.created.size(), 2);
    // The event loop runs before focus is looked at, so that focus given by a queued call is seen
    // too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(devtools->focused);

    // Closing the main browser empties its slot but promotes no pop-up: devtools is still open,
    // and GetBrowser is null all the same.
    main->close();
    EXPECT_EQ(client->GetBrowser(), nullptr);
    EXPECT_EQ(client->GetBrowserId(), main->GetIdentifier()); // kept
    // Created as a pop-up, this browser still becomes the main one because the slot is empty. It
    // is listed among the pop-ups as well, which makes two with devtools; after devtools closes,
    // the one left is next.
    auto next = newBrowser(true);
    EXPECT_TRUE(client->GetBrowser()->IsSame(next));
    EXPECT_EQ(client->popupBrowsers().size(), 2);
    devtools->close();
    EXPECT_EQ(client->popupBrowsers().size(), 1);
    EXPECT_FALSE(client->IsClosing());
}

TEST_F(ClientHandlerTest, PageMapFilesUnderTheCurrentNameFirstComerKeeps)
{
    auto main = newBrowser();
    auto popup = newBrowser(true);
    client->SetCurrentPageName(QStringLiteral("X"));
    // The name that is current when a load finishes is the one the browser is filed under, so
    // SetCurrentPageName has to come before finishLoad.
    main->finishLoad(QStringLiteral("http://a/"));
    client->SetCurrentPageName(QStringLiteral("Y"));
    popup->finishLoad(QStringLiteral("http://b/"));
    client->SetCurrentPageName(QStringLiteral("X"));
    // X already belongs to main, so this load changes nothing: main keeps X, and popup is not
    // taken out of Y.
    popup->finishLoad(QStringLiteral("http://b/"), 404, false);
    const auto map = client->pageMap();
    ASSERT_EQ(map.size(), 2);
    EXPECT_TRUE(map.value(QStringLiteral("X"))->IsSame(main));
    EXPECT_TRUE(map.value(QStringLiteral("Y"))->IsSame(popup));
}

TEST_F(ClientHandlerTest, ClosedBrowserLeavesNoNameBehind)
{
    auto main = newBrowser();
    auto popup = newBrowser(true);
    // One browser can be filed under several names. After this loop main stands under A, B and C,
    // and closing it has to remove all three, not just the latest.
    for (const char *name : {"A", "B", "C"}) {
        client->SetCurrentPageName(QString::fromLatin1(name));
        main->finishLoad(QStringLiteral("http://a/"));
    }
    client->SetCurrentPageName(QStringLiteral("D"));
    popup->finishLoad(QStringLiteral("http://b/"));
    main->close();
    const auto map = client->pageMap();
    EXPECT_EQ(map.keys(), QStringList{QStringLiteral("D")});

    ClientHandler::setDevicesChangedDelay(0);
    client->SendDevicesChanged(2);
    // Even with a delay of 0 the event loop is given time to run, so that a deferred message would
    // be seen here, including a wrong one to main.
    QTest::qWait(20);
    EXPECT_EQ(count(main, QStringLiteral("devicesChanged")), 0);
    EXPECT_EQ(count(popup, QStringLiteral("devicesChanged")), 1);
}

TEST_F(ClientHandlerTest, RouterIsRebuiltAfterTheLastBrowserClosed)
{
    RecordingListener view;
    client->SetListener(&view);
    auto first = newBrowser();
    auto oldRouter = client->messageRouter();
    ASSERT_TRUE(oldRouter);
    EXPECT_EQ(client->queryHandlers().size(), 1);
    // With the last browser gone the count is 0, and the router and its handlers are given up
    // together; the next browser brings both back.
    first->close();
    EXPECT_EQ(client->messageRouter(), nullptr);
    EXPECT_TRUE(client->queryHandlers().isEmpty());
    EXPECT_EQ(client->browserCount(), 0);

    auto second = newBrowser();
    ASSERT_TRUE(client->messageRouter());
    EXPECT_NE(client->messageRouter(), oldRouter);
    EXPECT_EQ(client->queryHandlers().size(), 1);
    auto ctx = second->newDocument();
    // This is the flag that a page request carries in second place, ahead of the two functions and
    // the id.
    engine::ScriptValue f;
    f.type = engine::ScriptValue::Bool;
    second->callNative(ctx, QStringLiteral("cefQuery"),
                       {engine::FakeBrowser::str(QStringLiteral("req")), f, engine::FakeBrowser::fn(1),
                        engine::FakeBrowser::fn(2), engine::FakeBrowser::num(1)});
    // The view was set before the first browser was made and is not set again: it has to survive
    // the change of router and receive requests through the new one.
    ASSERT_EQ(view.events.size(), 1);
    view.events[0]->callback()->Success(QStringLiteral("ok"));
    ASSERT_EQ(ctx->calls.size(), 1);
    EXPECT_EQ(ctx->calls[0].functionId, 1);
}

TEST_F(ClientHandlerTest, RendererCrashReloadsTheStartAddressUnlessAlreadyThere)
{
    struct Case
    {
        const char *startup;
        const char *current;
        bool reload;
    } cases[] = {
        {"http://x.test/local/index.html", "http://x.test/local/index.html", false},
        {"http://x.test/local/index.html", "HTTP://X.TEST/local/index.html?a=1", false},
        {"http://x.test/Local/index.html", "http://x.test/Local/index.html", true},
        {"http://x.test/local/index.html", "http://other.test/", true},
        {"http://x.test/local/index.html", "", false},
        {"chrome://crash", "http://other.test/", false},
    };
    for (const Case &c : cases) {
        auto b = newBrowser(true);
        client->SetStartupUrl(c.startup);
        // The address is set directly and not by a load, so an entry in loads can only come from
        // the crash.
        b->currentUrl = QString::fromUtf8(c.current);
        b->crash();
        EXPECT_EQ(b->loads.size(), c.reload ? 1 : 0) << c.startup << " / " << c.current;
        // The EXPECT above does not stop the test, so the list has to be checked again before its
        // first entry is read.
        if (c.reload && !b->loads.isEmpty()) {
            EXPECT_EQ(b->loads[0], QString::fromUtf8(c.startup));
        }
    }
}

TEST_F(ClientHandlerTest, LoadErrorsTellOnlyTheFailingBrowser)
{
    auto main = newBrowser();
    auto popup = newBrowser(true);
    // The code and the address count together: -302 is passed over for a spotify: address but
    // reported for a mailto: one, while -3 is not reported for a plain http address.
    struct Case
    {
        int code;
        const char *url;
        bool sent;
    } cases[] = {
        {-3, "http://a/", false},
        {-302, "spotify:track:1", false},
        {-302, "mailto:a@b", true},
        {-105, "http://nowhere.invalid/", true},
    };
    for (const Case &c : cases) {
        // The same pop-up serves all cases, so messages of the case before have to go first. The
        // list of main is left alone, which lets the last check cover all four.
        popup->sentToPage.clear();
        popup->failLoad(c.code, QString::fromLatin1(c.url));
        ASSERT_EQ(popup->sentToPage.size(), c.sent ? 1 : 0) << c.code;
        if (c.sent) {
            EXPECT_EQ(popup->sentToPage[0].name, QStringLiteral("onBrowserMsg"));
            EXPECT_EQ(popup->sentToPage[0].args, QVariantList{QStringLiteral("pageError")});
        }
    }
    EXPECT_EQ(count(main, QStringLiteral("onBrowserMsg")), 0);
}

TEST_F(ClientHandlerTest, EventsGoToTheirTargets)
{
    auto main = newBrowser();
    auto popup = newBrowser(true);
    client->SetCurrentPageName(QStringLiteral("main"));
    main->finishLoad(QStringLiteral("http://a/"));
    client->SetCurrentPageName(QStringLiteral("pop"));
    popup->finishLoad(QStringLiteral("http://b/"));

    // This event takes no target. At this point "pop" is the current name, and only the browser
    // filed under it receives the text.
    client->SendUpdateFirmware(QStringLiteral("updating"));
    EXPECT_EQ(count(main, QStringLiteral("onUpdateFirmware")), 0);
    EXPECT_EQ(count(popup, QStringLiteral("onUpdateFirmware")), 1);

    client->SendBrowserMsg(QStringLiteral("hello"), QStringLiteral("main"));
    // Page names are compared exactly. "Main" matches no page, and the message is dropped instead
    // of going to the main browser.
    client->SendBrowserMsg(QStringLiteral("nobody"), QStringLiteral("Main"));
    EXPECT_EQ(count(main, QStringLiteral("onBrowserMsg")), 1);
    EXPECT_EQ(count(popup, QStringLiteral("onBrowserMsg")), 0);

    // The state of the pop-up is reported to main. Of the three values passed in, the last two,
    // true and false, become the arguments.
    popup->loadingState(false, true, false);
    ASSERT_EQ(count(main, QStringLiteral("navStateChanged")), 1);
    EXPECT_EQ(main->sentToPage.last().args, (QVariantList{true, false}));
    EXPECT_EQ(count(popup, QStringLiteral("navStateChanged")), 0);
}

// The debug trace's longest line since the last reset.
int g_longestTrace = 0;
// The message handler has to be a plain function, which cannot carry state of its own, so the
// result goes to a global. While it is installed it prints nothing and measures messages of every
// type.
void traceLength(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_longestTrace = qMax(g_longestTrace, text.size());
}

// A page name is the page's own text: the trace of a message to it is cut.
TEST_F(ClientHandlerTest, AMessageToAPageTracesItsNameCut)
{
    auto main = newBrowser();
    const QString name(5 * 1024 * 1024, QLatin1Char('n'));
    client->SetCurrentPageName(name);
    main->finishLoad(QStringLiteral("http://a/"));
    // Installed only after the load has finished, so that a trace written during the load does not
    // count towards the length.
    const QtMessageHandler previous = qInstallMessageHandler(traceLength);
    g_longestTrace = 0;
    client->SendBrowserMsg(QStringLiteral("hello"), name);
    qInstallMessageHandler(previous);
    // The cut concerns the trace alone: the message is still matched by the full name of 5242880
    // characters and delivered.
    EXPECT_EQ(count(main, QStringLiteral("onBrowserMsg")), 1);
    // The lower bound shows that a trace was written and holds part of the name; without it, no
    // trace at all would give 0 and pass the upper bound.
    EXPECT_GT(g_longestTrace, 300);
    EXPECT_LT(g_longestTrace, 1000);
}

TEST_F(ClientHandlerTest, DevicesChangedArrivesAfterTheDelayWithoutBlocking)
{
    auto main = newBrowser();
    // The one browser is filed under A and B, and the event is sent once for each name, so two
    // messages are expected below.
    for (const char *name : {"A", "B"}) {
        client->SetCurrentPageName(QString::fromLatin1(name));
        main->finishLoad(QStringLiteral("http://a/"));
    }
    ClientHandler::setDevicesChangedDelay(200);
    client->SendDevicesChanged(1);
    // The call returns at once; nothing is sent before the delay is over.
    EXPECT_EQ(count(main, QStringLiteral("devicesChanged")), 0);
    // This runs the event loop until the count is 2 and gives up after 5 seconds, so the test does
    // not depend on the delay being met exactly.
    QTRY_COMPARE_WITH_TIMEOUT(count(main, QStringLiteral("devicesChanged")), 2, 5000);
    EXPECT_EQ(main->sentToPage.last().args, QVariantList{1});
}

TEST_F(ClientHandlerTest, ViewThatGoesAwayIsNoLongerCurrent)
{
    auto *view = new RecordingListener;
    RecordingListener other;
    client->SetListener(view);
    client->RemoveListener(&other); // not current: nothing changes
    EXPECT_EQ(client->GetListener(), view);
    // The view has to be removed before it is deleted below, or the client would keep a pointer to
    // an object that is gone.
    client->RemoveListener(view);
    EXPECT_EQ(client->GetListener(), nullptr);
    delete view;
}

} // namespace
