// The browser view widget through fake browsers: when and with what address
// it creates its browser, which browser its operations act on, and how page
// requests leave it.
#include "../fakehost.h"
#include "cefclient/vexawebview.h"
#include "engine/webengine.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace {

// Replaces the engine's browser creation with a hook that records each call in made and returns a
// fake browser. A fake reports its creation only when a test calls created(), so the time between
// request and report can be examined.
class ViewTest : public FakeHost
{
protected:
    void SetUp() override
    {
        FakeHost::SetUp();
        engine::setCreateBrowserHook([this](QWidget *parent, const QRect &rect, const engine::ClientRef &owner,
                                            const QString &url, const engine::BrowserSettings &settings) {
            // As a child of parent the host widget is deleted with it, so the fixture keeps no
            // ownership.
            auto *host = new QWidget(parent);
            host->setGeometry(rect);
            auto b = engine::FakeBrowser::create(owner, false, host);
            made.append({b, url, rect.size(), settings});
            return b;
        });
    }
    void TearDown() override
    {
        // The hook captures this, so it must be gone before the fixture is.
        engine::setCreateBrowserHook(nullptr);
        FakeHost::TearDown();
    }
    // A view whose browser exists and was reported to it.
    engine::FakeBrowserRef createdView(VexaWebView &view, const QString &url)
    {
        // The size comes first because load() creates no browser for a view without one.
        view.resize(300, 200);
        view.load(QUrl(url));
        if (made.isEmpty())
            return nullptr;
        made.last().browser->created();
        QCoreApplication::processEvents();
        return made.last().browser;
    }

    struct Made
    {
        engine::FakeBrowserRef browser;
        QString url;
        QSize size;
        engine::BrowserSettings settings;
    };
    QList<Made> made;
};

TEST_F(ViewTest, BrowserIsCreatedOnceWithTheNewestAddressOnceTheViewHasASize)
{
    struct Case
    {
        QStringList loads; // before the first show
        QString created;
    } cases[] = {
        {{QStringLiteral("http://a.test/1")}, QStringLiteral("http://a.test/1")},
        {{QStringLiteral("http://a.test/1"), QStringLiteral("http://a.test/2")}, QStringLiteral("http://a.test/2")},
        {{}, QStringLiteral("about:blank")},
    };
    for (const Case &c : cases) {
        // The fixture is shared by the cases, so the record of the previous one has to go for
        // made[0] to mean this view.
        made.clear();
        VexaWebView view;
        view.resize(0, 0);
        for (const QString &url : c.loads)
            view.load(QUrl(url)); // no size: nothing yet
        EXPECT_TRUE(made.isEmpty());
        EXPECT_EQ(view.browserState(), VexaWebView::None);
        view.resize(320, 240);
        view.show();
        ASSERT_EQ(made.size(), 1) << qPrintable(c.created);
        EXPECT_EQ(made[0].url, c.created);
        EXPECT_EQ(made[0].size, QSize(320, 240));
        EXPECT_EQ(made[0].settings.file_access_from_file_urls, 2);
        EXPECT_EQ(made[0].settings.web_security, 1);
        EXPECT_EQ(client->GetListener(), &view);
        EXPECT_EQ(view.browserState(), VexaWebView::Creating);

        made[0].browser->created();
        EXPECT_EQ(view.browserState(), VexaWebView::Created);
        // A new size and a new show are what started the creation above; with a browser present
        // they must not start another.
        view.resize(330, 250);
        view.hide();
        view.show();
        EXPECT_EQ(made.size(), 1); // never a second browser
    }
}

TEST_F(ViewTest, OperationsActOnTheMainBrowserWhicheverViewTheyAreCalledOn)
{
    VexaWebView mainView;
    // The result tells whether there was a browser to hand the script to, not what the script
    // gave: false here, and true further down for a script that throws.
    EXPECT_EQ(mainView.evaluateJavaScript(QStringLiteral("1")), QVariant(false));
    mainView.back(); // nothing to act on yet

    // The order matters: the browser reported first becomes the client's main one, which the popup
    // created after it does not replace.
    auto main = createdView(mainView, QStringLiteral("http://a.test/main"));
    ASSERT_TRUE(main);
    VexaWebView popupView;
    auto popup = createdView(popupView, QStringLiteral("http://a.test/pop"));
    ASSERT_TRUE(popup);
    ASSERT_TRUE(client->GetBrowser()->IsSame(main));

    popupView.back();
    popupView.reload();
    popupView.load(QUrl(QStringLiteral("http://a.test/next")));
    EXPECT_EQ(popupView.evaluateJavaScript(QStringLiteral("throw 1")), QVariant(true));
    EXPECT_EQ(main->navigation, (QStringList{QStringLiteral("back"), QStringLiteral("reload")}));
    EXPECT_EQ(main->loads, QStringList{QStringLiteral("http://a.test/next")});
    EXPECT_EQ(main->scripts, QStringList{QStringLiteral("throw 1")});
    EXPECT_TRUE(popup->navigation.isEmpty());
    EXPECT_TRUE(popup->loads.isEmpty());

    // Closing either view asks the main browser to close, letting unload handlers run.
    popupView.close();
    EXPECT_EQ(main->closeRequests, QList<bool>{false});
    EXPECT_TRUE(popup->closeRequests.isEmpty());
    EXPECT_FALSE(client->IsClosing());
}

TEST_F(ViewTest, AddressGivenWhileCreatingGoesToTheNewBrowser)
{
    VexaWebView mainView;
    auto main = createdView(mainView, QStringLiteral("http://a.test/main"));
    ASSERT_TRUE(main);

    VexaWebView popupView;
    popupView.resize(200, 100);
    popupView.load(QUrl(QStringLiteral("http://a.test/first")));
    ASSERT_EQ(made.size(), 2);
    // The browser was requested with the first address and has not been reported yet, so the
    // second is held back. It is loaded after created(), into made[1], and not into the main
    // browser as a load() on a finished view would be.
    popupView.load(QUrl(QStringLiteral("http://a.test/second")));
    EXPECT_TRUE(made[1].browser->loads.isEmpty());
    made[1].browser->created();
    QCoreApplication::processEvents();
    EXPECT_EQ(made[1].browser->loads, QStringList{QStringLiteral("http://a.test/second")});
    EXPECT_TRUE(main->loads.isEmpty());
}

class EventOrder : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt's own events, such as those for showing or polishing, have types below QEvent::User
        // and would blur the order.
        if (event->type() >= QEvent::User)
            types.append(event->type());
        // False lets the event go on to the view, which has to handle it for jsMessage to be
        // emitted.
        return false;
    }
    QList<int> types;
};

TEST_F(ViewTest, RequestOvertakesOrdinaryEventsAndLeavesAsOneJsMessage)
{
    VexaWebView view;
    EventOrder order;
    view.installEventFilter(&order);
    QSignalSpy spy(&view, &VexaWebView::jsMessage);
    const auto other = static_cast<QEvent::Type>(QEvent::registerEventType());
    // This event is posted first, so the request can only come out ahead of it by having a higher
    // priority.
    QCoreApplication::postEvent(&view, new QEvent(other));
    struct NoAnswer : engine::MessageRouterBrowserSide::Callback
    {
        void Success(const QString &) override {}
        void Failure(int, const QString &) override {}
    };
    auto callback = std::make_shared<NoAnswer>();
    view.OnMessageEvent(new MessageEvent(QStringLiteral("{\"FuncName\":\"x\"}"), callback));
    QCoreApplication::processEvents();
    EXPECT_EQ(order.types, (QList<int>{MessageEvent::eventType, other}));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("{\"FuncName\":\"x\"}"));
    // Compares the pointers: the signal must carry the very callback the request came with, or the
    // answer could not reach its sender.
    EXPECT_EQ(spy[0][1].value<QueryCallbackRef>(), callback);
}

TEST_F(ViewTest, ViewThatGoesAwayReceivesNoMoreRequests)
{
    auto *view = new VexaWebView;
    auto b = createdView(*view, QStringLiteral("http://a.test/"));
    ASSERT_TRUE(b);
    EXPECT_EQ(client->GetListener(), view);
    // The view is deleted without close(), so its destructor has to withdraw it as listener; the
    // client would otherwise keep a dangling pointer.
    delete view;
    EXPECT_EQ(client->GetListener(), nullptr);
}

} // namespace
