// The page bridge through fake browsers: registration with setMessageCallback,
// event delivery by browser, and page requests with their answers.
#include "../fakehost.h"
#include "cefclient/messageevent.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantMap>

#include <thread>

using engine::FakeBrowser;

namespace {

// Compact output has no spaces between elements, so the expected strings in the tests have to be
// written without any, as in [[2]] or [0,"bad"].
QString json(const QJsonArray &a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// Page functions are stood in for by plain integers. A test hands a number over as a function
// value, and the context later records that number as functionId in its calls, so giving each
// function its own number shows which one was called.
class BridgeTest : public FakeHost
{
protected:
    // Nothing is checked here: a registration that was refused shows only later, in the calls that
    // an event does or does not make.
    void registerFor(const engine::FakeBrowserRef &b, const engine::FakeScriptContextRef &ctx, const QString &name,
                     int fn)
    {
        b->callNative(ctx, QStringLiteral("setMessageCallback"), {FakeBrowser::str(name), FakeBrowser::fn(fn)});
    }
    // cefQuery({request, onSuccess: fn ok, onFailure: fn fail}) with the page's id.
    void query(const engine::FakeBrowserRef &b, const engine::FakeScriptContextRef &ctx, const QString &request,
               int id, int ok, int fail)
    {
        // The arguments are positional: request, this flag, success function, failure function,
        // id. The flag has to be passed even when false, or the functions and the id would move up
        // a place.
        engine::ScriptValue persistent;
        persistent.type = engine::ScriptValue::Bool;
        persistent.value = false;
        b->callNative(ctx, QStringLiteral("cefQuery"),
                      {FakeBrowser::str(request), persistent, FakeBrowser::fn(ok), FakeBrowser::fn(fail),
                       FakeBrowser::num(id)});
    }
    // A page that asked once (success function 10, failure 11); the view holds the request.
    QueryCallbackRef askOnce()
    {
        // The listener has to be set before the query is made. A request that finds no current
        // view stays pending, so no event would be recorded and the result would be null.
        client->SetListener(&view);
        page = newBrowser();
        ctx = page->newDocument();
        query(page, ctx, QStringLiteral("q"), 1, 10, 11);
        // value(0) gives null on an empty list, so a request that never reached the view yields a
        // null callback for the caller's ASSERT_TRUE instead of an index out of range.
        return view.events.value(0) ? view.events[0]->callback() : nullptr;
    }
    // A member and not a local of askOnce, because the client is given its address and the test
    // goes on using both after askOnce has returned.
    RecordingListener view;
    engine::FakeBrowserRef page;
    engine::FakeScriptContextRef ctx;
};

TEST_F(BridgeTest, EventReachesRegisteredFunctionAsOneArrayArgument)
{
    auto b = newBrowser();
    // This local hides the fixture's ctx, which is filled by askOnce alone and stays empty in
    // tests that do not call it.
    auto ctx = b->newDocument();
    registerFor(b, ctx, QStringLiteral("devicesChanged"), 7);

    // In the expected text the outer brackets are the argument list of the call and the inner ones
    // the single array passed. The values {2} thus give [[2]], and an event without values still
    // makes the call, with an empty array. A map and a byte array arrive as null but keep their
    // places, so the positions of later values do not shift.
    struct Case
    {
        QVariantList values;
        QString expected;
    } cases[] = {
        {{2}, QStringLiteral("[[2]]")},
        {{}, QStringLiteral("[[]]")},
        {{true, 3, 2.5, QStringLiteral("x"), QVariantList{1, QStringLiteral("y")}},
         QStringLiteral("[[true,3,2.5,\"x\",[1,\"y\"]]]")},
        {{QVariantMap{{QStringLiteral("a"), 1}}, QByteArray("bin")}, QStringLiteral("[[null,null]]")},
    };
    for (const Case &c : cases) {
        // The registration is made once before the loop and serves each case; only the recorded
        // calls are cleared, so that the size of 1 below belongs to this case alone.
        ctx->calls.clear();
        b->SendProcessMessage({QStringLiteral("devicesChanged"), c.values});
        ASSERT_EQ(ctx->calls.size(), 1);
        EXPECT_EQ(ctx->calls[0].functionId, 7);
        EXPECT_EQ(json(ctx->calls[0].arguments), c.expected);
    }
}

TEST_F(BridgeTest, FirstRegistrationWinsUntilItsContextIsReleased)
{
    auto b = newBrowser();
    auto first = b->newDocument();
    registerFor(b, first, QStringLiteral("onBrowserMsg"), 1);
    // Same name, same document: the second registration is ignored without replacing the first, so
    // function 2 is never called.
    registerFor(b, first, QStringLiteral("onBrowserMsg"), 2);
    b->SendProcessMessage({QStringLiteral("onBrowserMsg"), {QStringLiteral("hi")}});
    ASSERT_EQ(first->calls.size(), 1);
    EXPECT_EQ(first->calls[0].functionId, 1);

    // Navigation: the old registration goes with its document.
    auto second = b->newDocument();
    // No function is registered for the new document yet. The event is dropped, not kept for
    // later: once function 5 is registered, second has exactly one call, the one made for "again".
    b->SendProcessMessage({QStringLiteral("onBrowserMsg"), {QStringLiteral("lost")}});
    EXPECT_EQ(first->calls.size(), 1);
    EXPECT_TRUE(second->calls.isEmpty());
    registerFor(b, second, QStringLiteral("onBrowserMsg"), 5);
    b->SendProcessMessage({QStringLiteral("onBrowserMsg"), {QStringLiteral("again")}});
    ASSERT_EQ(second->calls.size(), 1);
    EXPECT_EQ(second->calls[0].functionId, 5);
}

TEST_F(BridgeTest, InvalidRegistrationsAndUnacceptedNamesAreIgnored)
{
    auto b = newBrowser();
    auto ctx = b->newDocument();
    // Three wrong shapes follow: no function at all, a number where the name belongs, and one
    // argument too many. Each must leave the table of callbacks untouched.
    b->callNative(ctx, QStringLiteral("setMessageCallback"), {FakeBrowser::str(QStringLiteral("keyDown"))});
    b->callNative(ctx, QStringLiteral("setMessageCallback"), {FakeBrowser::num(3), FakeBrowser::fn(1)});
    b->callNative(ctx, QStringLiteral("setMessageCallback"),
                  {FakeBrowser::str(QStringLiteral("keyDown")), FakeBrowser::fn(1), FakeBrowser::fn(2)});
    // The table itself is looked at, since an absent call alone could also come from an event name
    // that did not match.
    EXPECT_TRUE(performance_test::messageCallbacks().isEmpty());

    // Both registrations are well formed, so here the names decide. "DevicesChanged" differs from
    // the registered name in its first letter only, and "notAnEvent" matches its registration
    // exactly but is not a name the bridge delivers.
    registerFor(b, ctx, QStringLiteral("devicesChanged"), 1);
    registerFor(b, ctx, QStringLiteral("notAnEvent"), 2);
    b->SendProcessMessage({QStringLiteral("DevicesChanged"), {2}});
    b->SendProcessMessage({QStringLiteral("notAnEvent"), {2}});
    EXPECT_TRUE(ctx->calls.isEmpty());
}

TEST_F(BridgeTest, EachBrowserReceivesOnlyItsOwnEvents)
{
    auto main = newBrowser();
    auto popup = newBrowser(true);
    auto mainCtx = main->newDocument();
    auto popupCtx = popup->newDocument();
    // Both browsers register the same event name with different functions, so a lookup by name
    // alone would call function 1 or both.
    registerFor(main, mainCtx, QStringLiteral("onBrowserMsg"), 1);
    registerFor(popup, popupCtx, QStringLiteral("onBrowserMsg"), 2);
    popup->SendProcessMessage({QStringLiteral("onBrowserMsg"), {QStringLiteral("p")}});
    EXPECT_TRUE(mainCtx->calls.isEmpty());
    ASSERT_EQ(popupCtx->calls.size(), 1);
    EXPECT_EQ(popupCtx->calls[0].functionId, 2);
}

TEST_F(BridgeTest, ApplicationObjectSwitchesSchemesAndItsOneRenderDelegate)
{
    // An object of the test's own starts with an empty delegate list, whatever the fixture has
    // already set up.
    ClientApp fresh;
    // The same list passes through all three calls. The switch must therefore stand in it once at
    // the end, behind the one already there, and not once for each process type.
    QStringList line{QStringLiteral("--disable-gpu")};
    for (const char *type : {"", "renderer", "gpu-process"})
        fresh.OnBeforeCommandLineProcessing(QString::fromLatin1(type), line);
    EXPECT_EQ(line, (QStringList{QStringLiteral("--disable-gpu"), QStringLiteral("--enable-npapi")}));
    fresh.OnRegisterCustomSchemes();
    EXPECT_EQ(fresh.cookieableSchemes(), (QStringList{QStringLiteral("http"), QStringLiteral("https")}));

    // Before the page side starts there is no delegate and every answer is the default.
    auto b = engine::FakeBrowser::create(client);
    EXPECT_TRUE(fresh.renderDelegates().empty());
    EXPECT_FALSE(fresh.OnProcessMessageReceived(b, {QStringLiteral("devicesChanged"), {2}}));
    // The first start of the page side creates the delegate; one and not more is expected from one
    // start.
    fresh.OnRenderThreadCreated({});
    EXPECT_EQ(fresh.renderDelegates().size(), 1u);
}

TEST_F(BridgeTest, RequestReachesTheViewAndIsAnsweredOnce)
{
    RecordingListener view;
    client->SetListener(&view);
    auto b = newBrowser();
    auto ctx = b->newDocument();
    query(b, ctx, QStringLiteral("{\"FuncName\":\"GetDevicesList\"}"), 1, 10, 11);
    ASSERT_EQ(view.events.size(), 1);
    EXPECT_EQ(view.events[0]->name(), QStringLiteral("{\"FuncName\":\"GetDevicesList\"}"));
    EXPECT_EQ(view.events[0]->type(), MessageEvent::eventType);
    EXPECT_TRUE(client->GetListenerBrowser(&view)->IsSame(b));

    // The callback is kept apart from the event and can be used several times; only the first
    // answer counts, whether the later ones report success or failure.
    QueryCallbackRef cb = view.events[0]->callback();
    cb->Success(QStringLiteral("[]"));
    cb->Success(QStringLiteral("again"));
    cb->Failure(0, QStringLiteral("late"));
    ASSERT_EQ(ctx->calls.size(), 1);
    EXPECT_EQ(ctx->calls[0].functionId, 10);
    // The answer is passed on as text and is not parsed: the string [] becomes one string
    // argument, hence ["[]"] and not [[]].
    EXPECT_EQ(json(ctx->calls[0].arguments), QStringLiteral("[\"[]\"]"));
    // One answer releases both functions, the one that was called and the one that can no longer
    // be called.
    EXPECT_EQ(ctx->released, (QList<int>{10, 11}));

    query(b, ctx, QStringLiteral("x"), 2, 12, 13);
    // A failure passes two arguments, the code and then the text, so 0 and "bad" arrive as
    // [0,"bad"].
    view.events[1]->callback()->Failure(0, QStringLiteral("bad"));
    ASSERT_EQ(ctx->calls.size(), 2);
    EXPECT_EQ(ctx->calls[1].functionId, 13);
    EXPECT_EQ(json(ctx->calls[1].arguments), QStringLiteral("[0,\"bad\"]"));
    EXPECT_EQ(client->messageRouter()->pendingQueryCount(), 0);
}

// Eight threads race to answer one request, the odd ones with success and the even ones with
// failure. Which of them wins is open, so the test checks the number of calls and not which
// function was called.
TEST_F(BridgeTest, AnswersFromOtherThreadsArriveOnceOnThePageThread)
{
    QueryCallbackRef cb = askOnce();
    ASSERT_TRUE(cb);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([cb, i] {
            if (i % 2)
                cb->Success(QString::number(i));
            else
                cb->Failure(i, QString::number(i));
        });
    // All threads have to be joined first: only then has every answer been given, and the empty
    // list below shows that none of them called into the page itself.
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(ctx->calls.isEmpty()); // delivered on the page thread only
    // An answer from another thread waits in the event loop of the page thread. Without this call
    // it would not be delivered.
    QCoreApplication::processEvents();
    EXPECT_EQ(ctx->calls.size(), 1);
}

TEST_F(BridgeTest, AnswerAfterTheDocumentWentIsDropped)
{
    QueryCallbackRef cb = askOnce();
    ASSERT_TRUE(cb);
    // The new document takes the place of the one that asked, and the request goes with it: it is
    // no longer counted as pending, and its answer must not land in the new document either.
    auto next = page->newDocument();
    cb->Success(QStringLiteral("late"));
    EXPECT_TRUE(ctx->calls.isEmpty());
    EXPECT_TRUE(next->calls.isEmpty());
    EXPECT_EQ(client->messageRouter()->pendingQueryCount(), 0);
}

TEST_F(BridgeTest, WithoutACurrentViewARequestStaysPending)
{
    auto b = newBrowser();
    auto ctx = b->newDocument();
    // No listener is set in this test. The request is neither failed nor dropped, so the page
    // hears nothing and the router goes on counting it.
    query(b, ctx, QStringLiteral("q"), 1, 10, 11);
    EXPECT_TRUE(ctx->calls.isEmpty());
    EXPECT_EQ(client->messageRouter()->pendingQueryCount(), 1);
}

} // namespace
