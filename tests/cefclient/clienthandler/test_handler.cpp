// Page requests handled on the browser side: "MoveWindow" and the exact
// minimise request; everything else goes to the current view.
#include "../../support/reach.h"
#include "../fakehost.h"
#include "cefclient/handler.h"
#include "platform/screengeometry.h"

#include <QWidget>

namespace {

// The parser drops eleven bytes, the ten of "MoveWindow" and one separator that it does not check.
// In "MoveWindow10,20,30,40" the digit 1 is taken as the separator, and the first number becomes
// 0.
TEST(MoveWindowParse, ReadsTheIntegersAfterElevenBytes)
{
    // Reading stops at the first place that does not fit, and the numbers before it are kept. A
    // space may follow a comma but not precede one, so "10 ,20" gives 10 alone. A number beyond
    // the int range also ends the list: 2147483648 is refused, while -2147483648, the lowest int,
    // is read.
    struct Case
    {
        const char *request;
        QList<int> numbers;
    } cases[] = {
        {"MoveWindow:10,20,800,600", {10, 20, 800, 600}},
        {"MoveWindow 10, 20, 800, 600", {10, 20, 800, 600}},
        {"MoveWindow:10 ,20,800,600", {10}},
        {"MoveWindow10,20,30,40", {0, 20, 30, 40}},
        {"MoveWindow:1,2,3,4,5", {1, 2, 3, 4, 5}},
        {"MoveWindow:1,2,3", {1, 2, 3}},
        {"MoveWindow", {}},
        {"MoveWindow:1;2;3;4", {1}},
        {"MoveWindow:1,2,3,4,", {1, 2, 3, 4}},
        {"MoveWindow:-5,+6,7,8", {-5, 6, 7, 8}},
        {"MoveWindow:1,2147483648,3,4", {1}},
        {"MoveWindow:-2147483648,1", {-2147483647 - 1, 1}},
        {"MoveWindow 10,20222222222222222222222222222222222222,30,40", {10}},
        {"MoveWindow:-99999999999999999999999999,1", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(window_test::parseMoveArguments(c.request), c.numbers) << c.request;
    // A separator of more than one byte leaves bytes before the numbers.
    EXPECT_TRUE(window_test::parseMoveArguments(QStringLiteral("MoveWindow\u00e91,2,3,4").toUtf8()).isEmpty());
}

// The browser sits in a child widget of a top-level window. Moving and minimising have to act on
// that window, not on the child, which is why the tests look at window.
class HandlerTest : public FakeHost
{
protected:
    void SetUp() override
    {
        FakeHost::SetUp();
        window.setGeometry(100, 100, 300, 200);
        host = new QWidget(&window);
        // The browser is built by hand in order to give it the host widget. created() then
        // announces it to the client before a document is opened.
        browser = engine::FakeBrowser::create(client, false, host);
        browser->created();
        ctx = browser->newDocument();
        client->SetListener(&view);
    }
    void TearDown() override
    {
        // The hook is set through a free function and captures a local of the test by reference,
        // so it must not stay installed after the test.
        window_test::setFileCacheFlush(nullptr);
        browser.reset();
        FakeHost::TearDown();
    }
    void ask(const QString &request)
    {
        engine::ScriptValue f;
        f.type = engine::ScriptValue::Bool;
        browser->callNative(ctx, QStringLiteral("cefQuery"),
                            {engine::FakeBrowser::str(request), f, engine::FakeBrowser::fn(1),
                             engine::FakeBrowser::fn(2), engine::FakeBrowser::num(++id)});
    }
    QWidget window;
    QWidget *host = nullptr;
    engine::FakeBrowserRef browser;
    engine::FakeScriptContextRef ctx;
    RecordingListener view;
    // Raised before each request, so that no two requests of a test share an id.
    int id = 0;
};

TEST_F(HandlerTest, MoveRequestMovesAndSizesTheAskingWindow)
{
    ask(QStringLiteral("MoveWindow:10,20,400,300"));
    EXPECT_EQ(client->GetMainWindowHandle(), &window);
    // The first two numbers are an offset from where the window stands: 100 + 10 and 100 + 20. The
    // last two are the new size itself.
    EXPECT_EQ(window.pos(), QPoint(110, 120));
    EXPECT_EQ(window.size(), QSize(400, 300));
    ASSERT_EQ(ctx->calls.size(), 1);
    EXPECT_EQ(ctx->calls[0].functionId, 1);
    EXPECT_TRUE(view.events.isEmpty());
}

TEST_F(HandlerTest, MoveKeepsTheWindowWithinReachWhateverThePageAsks)
{
    const QRect desktop = platform::availableDesktop();
    for (const char *r : {"MoveWindow:0,0,40000,40000", "MoveWindow:2147483647,2147483647,400,300",
                          "MoveWindow:-2147483648,-2147483648,-5,-5", "MoveWindow:2147483647,0,2147483647,0"}) {
        // Moves are relative, so each row starts again from the same place; otherwise its result
        // would depend on the row before. From 100, an offset of 2147483647 already passes the int
        // range.
        window.setGeometry(100, 100, 300, 200);
        ask(QString::fromLatin1(r));
        EXPECT_TRUE(withinReach(window.frameGeometry(), desktop)) << r;
        // The limit of the desktop applies to the window with its frame, the minimum size below to
        // the area inside it.
        EXPECT_LE(window.frameGeometry().width(), desktop.width()) << r;
        EXPECT_GE(window.width(), platform::kMinimumPageWindow.width()) << r;
        EXPECT_GE(window.height(), platform::kMinimumPageWindow.height()) << r;
    }
    // A move that had to be limited still counts as carried out: four requests, four answers.
    EXPECT_EQ(ctx->calls.size(), 4);
}

TEST_F(HandlerTest, MalformedMoveIsNeitherCarriedOutNorAnswered)
{
    // Only exactly four numbers make a move. The last request parses to the single number 1,
    // because a semicolon ends the list.
    for (const char *r : {"MoveWindow:1,2,3", "MoveWindow:1,2,3,4,5", "MoveWindow", "MoveWindow:1;2;3;4"})
        ask(QString::fromLatin1(r));
    EXPECT_EQ(window.geometry(), QRect(100, 100, 300, 200));
    EXPECT_TRUE(ctx->calls.isEmpty());
    // A malformed move is not passed on as an ordinary request either; it ends in the handler.
    EXPECT_TRUE(view.events.isEmpty());
}

TEST_F(HandlerTest, ExactMinimiseRequestFlushesAndAnswers)
{
    int flushed = 0;
    // The counter takes the place of the real flush, so the test shows that it was asked for
    // without touching the system's file cache.
    window_test::setFileCacheFlush([&] { ++flushed; });
    window.show();
    // The text is compared as a whole, so this spelling is part of the protocol with the page. The
    // same request with spaces in it goes to the view instead.
    ask(QStringLiteral("{\"FuncName\":\"MinisizeWindow\"}"));
    EXPECT_EQ(flushed, 1);
    EXPECT_TRUE(window.isMinimized());
    ASSERT_EQ(ctx->calls.size(), 1);
    EXPECT_EQ(ctx->calls[0].functionId, 1);
}

TEST_F(HandlerTest, OtherRequestsGoToTheCurrentView)
{
    // The first differs from the minimise request by its spaces only. The second contains a valid
    // move, but not at the start, so it is not taken for one.
    for (const char *r : {"{ \"FuncName\" : \"MinisizeWindow\" }", "{\"FuncName\":\"x\",\"a\":\"MoveWindow:1,2,3,4\"}"})
        ask(QString::fromUtf8(r));
    ASSERT_EQ(view.events.size(), 2);
    EXPECT_EQ(view.events[1]->name(), QStringLiteral("{\"FuncName\":\"x\",\"a\":\"MoveWindow:1,2,3,4\"}"));
    EXPECT_EQ(window.geometry(), QRect(100, 100, 300, 200));
    EXPECT_TRUE(ctx->calls.isEmpty());
}

} // namespace
