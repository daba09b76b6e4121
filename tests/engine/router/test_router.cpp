// The browser side of the page request channel on its own: which handler
// gets a query, what an unhandled query answers, and cancellation.
#include "fakebrowser.h"
#include "engine/messagerouter.h"

#include <gtest/gtest.h>

namespace {

using engine::MessageRouterBrowserSide;

// Answers every query with the same fixed verdict and keeps what it was given. queries, ids and
// callbacks grow together, so the same index in each belongs to one query; cancelled holds ids
// only, in the order the cancellations came.
struct RecordingHandler : MessageRouterBrowserSide::Handler
{
    explicit RecordingHandler(bool take) : take(take) {}
    bool OnQuery(engine::BrowserRef, const engine::FrameInfo &, qint64 id, const QString &request, bool,
                 MessageRouterBrowserSide::CallbackRef cb) override
    {
        queries.append(request);
        ids.append(id);
        callbacks.append(cb);
        return take;
    }
    void OnQueryCanceled(engine::BrowserRef, const engine::FrameInfo &, qint64 id) override { cancelled.append(id); }
    bool take;
    QStringList queries;
    QList<qint64> ids;
    QList<qint64> cancelled;
    QList<MessageRouterBrowserSide::CallbackRef> callbacks;
};

// Builds the message a page sends for a query. The first two arguments, context and the page's own
// number, are what a cancel message names too. Page numbers repeat between contexts, so the tests
// compare cancellations with the ids the handler received.
engine::ProcessMessage query(const QString &ctx, int id, const QString &request)
{
    return {QString::fromLatin1(engine::kQueryMessage), {ctx, id, request, false, true}};
}

TEST(Router, HandlersAreAskedInOrderAndUnhandledQueriesFail)
{
    auto router = MessageRouterBrowserSide::Create();
    auto browser = engine::FakeBrowser::create(nullptr);
    RecordingHandler decline(false), take(true);
    // The declining handler goes first, so the query "a" must show up in both lists: offered to
    // decline, passed on, then taken by take.
    ASSERT_TRUE(router->AddHandler(&decline, false));
    ASSERT_TRUE(router->AddHandler(&take, false));
    EXPECT_FALSE(router->AddHandler(&take, false));
    EXPECT_TRUE(router->OnProcessMessageReceived(browser, query(QStringLiteral("c"), 1, QStringLiteral("a"))));
    EXPECT_EQ(decline.queries, QStringList{QStringLiteral("a")});
    EXPECT_EQ(take.queries, QStringList{QStringLiteral("a")});
    // Taking a query sends nothing by itself; an answer goes out only through the callback.
    EXPECT_TRUE(browser->sentToPage.isEmpty());

    router->RemoveHandler(&take);
    EXPECT_EQ(router->pendingQueryCount(), 0); // its queries go with it
    // Only decline is left now, so nobody takes "b" and the router itself has to answer the page.
    router->OnProcessMessageReceived(browser, query(QStringLiteral("c"), 2, QStringLiteral("b")));
    ASSERT_EQ(browser->sentToPage.size(), 1);
    EXPECT_EQ(browser->sentToPage[0].args.at(2).toBool(), false); // failure
    // A message that is not part of the query channel is reported as not handled.
    EXPECT_FALSE(router->OnProcessMessageReceived(browser, {QStringLiteral("devicesChanged"), {2}}));
}

TEST(Router, CancelledQueriesAreNeverAnswered)
{
    auto router = MessageRouterBrowserSide::Create();
    auto browser = engine::FakeBrowser::create(nullptr);
    auto other = engine::FakeBrowser::create(nullptr);
    RecordingHandler take(true);
    router->AddHandler(&take, false);
    router->OnProcessMessageReceived(browser, query(QStringLiteral("c1"), 1, QStringLiteral("a")));
    router->OnProcessMessageReceived(browser, query(QStringLiteral("c1"), 2, QStringLiteral("b")));
    router->OnProcessMessageReceived(browser, query(QStringLiteral("c2"), 1, QStringLiteral("c")));
    router->OnProcessMessageReceived(other, query(QStringLiteral("c9"), 1, QStringLiteral("d")));
    // Indexes 0 to 3 are c1/1, c1/2, c2/1 and, in the other browser, c9/1.
    ASSERT_EQ(take.callbacks.size(), 4);

    // cefQueryCancel(2), then the whole context c1 goes, then the browser closes.
    router->OnProcessMessageReceived(browser, {QString::fromLatin1(engine::kQueryCancelMessage), {QStringLiteral("c1"), 2}});
    EXPECT_EQ(take.cancelled, QList<qint64>{take.ids[1]});
    // With -1 in place of a number the rest of c1 goes. Query 2 is already cancelled and must not
    // be reported again, which leaves only index 0.
    router->OnProcessMessageReceived(browser, {QString::fromLatin1(engine::kQueryCancelMessage), {QStringLiteral("c1"), -1}});
    EXPECT_EQ(take.cancelled, (QList<qint64>{take.ids[1], take.ids[0]}));
    router->OnBeforeClose(browser);
    // Closing adds c2's query, index 2; the other browser's query is untouched.
    EXPECT_EQ(take.cancelled.size(), 3);
    // The handler still holds these callbacks, so using one after its query was cancelled must be
    // harmless and send nothing.
    for (int i = 0; i < 3; ++i)
        take.callbacks[i]->Success(QStringLiteral("late"));
    EXPECT_TRUE(browser->sentToPage.isEmpty());

    EXPECT_EQ(router->pendingQueryCount(), 1);
    take.callbacks[3]->Success(QStringLiteral("ok"));
    EXPECT_EQ(other->sentToPage.size(), 1);
    EXPECT_EQ(router->pendingQueryCount(), 0);
}

} // namespace
