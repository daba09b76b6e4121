// What pages and the engine do to the browser host, in the real engine: page
// requests with hostile numbers, cancelled queries, frames, a page reaching
// for the channel, a killed renderer, stopped and failed loads, downloads,
// developer tools, text areas, the mouse cursor and events from other threads.
#include "../../support/reach.h"
#include "../pagehost.h"

#include "core/applog.h"
#include "engine/documentscripts.h"
#include "platform/screengeometry.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace {

using pagehost::kPrefix;

// Answers a "sum:" request with its length.
bool answerWithLength(const QString &request, const QueryCallbackRef &cb)
{
    // Requests with another prefix are left for the next handler. The length counts the prefix
    // too, in UTF-16 units: "sum:" and 1048576 characters give 1048580.
    if (!request.startsWith(QLatin1String("sum:")))
        return false;
    cb->Success(QString::number(request.size()));
    return true;
}

// The long-lived client, keeping the load errors it is told of.
class RecordingClient : public ClientHandler
{
public:
    void OnLoadError(engine::BrowserRef browser, const engine::FrameInfo &frame, int errorCode,
                     const QString &errorText, const QString &failedUrl) override
    {
        // Noted before the base class acts on it, and still passed on, so the client behaves as it
        // would without the recording.
        loadErrors.append(errorCode);
        ClientHandler::OnLoadError(browser, frame, errorCode, errorText, failedUrl);
    }
    QList<int> loadErrors;
};

// The cast is unchecked. It holds because main() hands over a factory that makes this type; with
// another client type the access would be undefined.
RecordingClient *recording()
{
    return static_cast<RecordingClient *>(globalClientHandler.get());
}

// A loopback server: "/hang" is never answered, "/attachment" is a file to
// save, "/page" a page of another site than the local ones.
class TestServer : public QTcpServer
{
public:
    TestServer()
    {
        // No port is named, so the system picks a free one and servers of several tests can't
        // collide. url() reads it back, and must be called while the server listens: a closed
        // server reports port 0.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop. The sockets
            // are children of the server and go with it.
            while (QTcpSocket *s = nextPendingConnection()) {
                // The sockets stay open after an answer, so Content-Length alone tells the engine
                // where a body ends: 3 for "abc", 8 for "<p>x</p>". A path that matches neither
                // branch gets no bytes, which keeps its load pending.
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->readAll();
                    if (request.startsWith("GET /attachment"))
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Length: 3\r\n\r\nabc");
                    else if (request.startsWith("GET /page"))
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 8\r\n\r\n<p>x</p>");
                });
            }
        });
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }
};

class EngineTest : public pagehost::PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The client outlives a single test, so errors noted earlier would otherwise be counted in
        // the next one.
        recording()->loadErrors.clear();
    }
    // Null both for a missing browser and for a host widget of another kind, so callers check the
    // result before they go through it.
    static QWebEngineView *engineView(const engine::BrowserRef &browser)
    {
        return browser ? qobject_cast<QWebEngineView *>(browser->hostWidget()) : nullptr;
    }
    static QWidget *devToolsWindow()
    {
        // A closed window can stay among the top-level widgets, so being visible is part of the
        // match and hiding counts as closing.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String("Dev Tools"))
                return w;
        return nullptr;
    }
    static QFileDialog *openFileDialog()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w))
                if (d->isVisible())
                    return d;
        return nullptr;
    }
    int ticks() const
    {
        int n = 0;
        // Counts since driver.reports was last cleared; the comparison adds 1 or 0. Callers
        // compare two counts to see whether a page kept running.
        for (const QString &r : driver.reports)
            n += r.startsWith(QLatin1String("tick:"));
        return n;
    }
    static QString ask(const QString &request)
    {
        // Encoded so that the request's own punctuation can't be taken for part of the address:
        // "MoveWindow:0,0" travels as "MoveWindow%3A0%2C0".
        return QStringLiteral("skin/ask.html?") + QString::fromLatin1(QUrl::toPercentEncoding(request));
    }
};

TEST_F(EngineTest, MoveRequestsKeepTheWindowWithinReach)
{
    const QRect desktop = platform::availableDesktop();
    // A size larger than a screen, then both ends of the 32-bit range as positions, where adding a
    // width to x would overflow. The last one also asks for a negative size, so the minimum width
    // has to come from the host.
    for (const char *request : {"MoveWindow:0,0,40000,40000", "MoveWindow:2147483647,2147483647,400,300",
                                "MoveWindow:-2147483648,-2147483648,-9,-9"}) {
        driver.reports.clear();
        VexaWebView *view = open(QStringLiteral("main"), ask(QString::fromLatin1(request)));
        ASSERT_TRUE(driver.waitFor(QStringLiteral("answer:"))) << request << driver.all().toStdString();
        // The frame geometry is read a little after the answer, as a window may take a moment to
        // settle where it was put.
        eventwait::pause(200);
        EXPECT_TRUE(withinReach(view->frameGeometry(), desktop)) << request;
        EXPECT_LE(view->frameGeometry().width(), desktop.width()) << request;
        EXPECT_GE(view->width(), platform::kMinimumPageWindow.width()) << request;
        // Taken out of the list before it is deleted, so that no dangling pointer stays there for
        // later use.
        views.removeOne(view);
        delete view;
    }
}

TEST_F(EngineTest, AnswerToACancelledQueryNeverReachesThePage)
{
    open(QStringLiteral("main"), QStringLiteral("skin/cancel.html"));
    // One report carries both counts, so a single late answer among the 300 cancelled queries
    // changes the text and fails the comparison.
    EXPECT_EQ(driver.firstStartingWith(QStringLiteral("cancelled:")).toStdString(), "cancelled:300:answered:0");
}

TEST_F(EngineTest, SameOriginFramesHaveTheBridgeAndOtherOriginsNone)
{
    open(QStringLiteral("main"), QStringLiteral("skin/frames.html"));
    // The sandboxed frame reports "undefined" twice: it has to run and find nothing, which a
    // missing report would not show.
    for (const char *line : {"top:top-answer", "child:child-answer", "srcdoc:srcdoc-answer",
                             "sandboxed:undefined:undefined"})
        EXPECT_TRUE(driver.waitFor(QString::fromLatin1(line))) << line << "\n" << driver.all().toStdString();
    // The message below is addressed to "main" by name, so the browser has to be filed under that
    // name before it is sent.
    ASSERT_TRUE(filed(QStringLiteral("main")));
    // Each event reaches the frame that registered for it.
    globalClientHandler->SendDevicesChanged(2);
    globalClientHandler->SendBrowserMsg(QStringLiteral("hi"), QStringLiteral("main"));
    // The arguments arrive as a list: 2 becomes [2] in the child frame and "hi" becomes ["hi"] in
    // the top page. Each line names the frame that heard the event, so a delivery to the wrong one
    // is not accepted.
    EXPECT_TRUE(driver.waitFor(QStringLiteral("child:event:[2]"))) << driver.all().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("top:event:[\"hi\"]"))) << driver.all().toStdString();
}

TEST_F(EngineTest, PageSeesOnlyItsThreeFunctionsAndCannotTakeTheChannel)
{
    open(QStringLiteral("main"), QStringLiteral("skin/isolation.html"));
    // The whole list is compared, so a helper of the bridge that leaked into the page's globals
    // would show up as an extra name.
    EXPECT_EQ(driver.firstStartingWith(QStringLiteral("globals:")).toStdString(),
              "globals:cefQuery,cefQueryCancel,setMessageCallback");
    // An answer after the page's attempts shows that they did not break the bridge. Only then is
    // the absence of "page-heard:" watched for, and for a limited 500 ms, as silence can't be
    // waited for to its end.
    EXPECT_TRUE(driver.waitFor(QStringLiteral("answer:pong"))) << driver.all().toStdString();
    EXPECT_TRUE(driver.firstStartingWith(QStringLiteral("page-heard:"), 500).isEmpty());
}

TEST_F(EngineTest, KilledRendererComesBackAtTheStartAddressAndAnswersAgain)
{
    // The start address and the opened one differ in "who", so the reports tell a return to the
    // start address from a mere reload of the page that died.
    globalClientHandler->SetStartupUrl((kPrefix + QStringLiteral("skin/events.html?who=start")).toUtf8());
    open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=other"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("other:ready")));
    for (int round = 1; round <= 2; ++round) {
        // Without this the "start:ready" of round one would satisfy the wait in round two, before
        // the second kill had any effect.
        driver.reports.clear();
        if (round == 2) { // at the start address a dead renderer stays dead: leave it first
            globalClientHandler->GetBrowser()->LoadURL(kPrefix + QStringLiteral("skin/events.html?who=other"));
            ASSERT_TRUE(driver.waitFor(QStringLiteral("other:ready")));
        }
        QWebEngineView *view = engineView(globalClientHandler->GetBrowser());
        ASSERT_TRUE(view);
        const qint64 pid = view->page()->renderProcessPid();
        // The pid must be positive before it reaches kill(): 0 would signal the test's whole
        // process group, and -1 every process it may signal.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        EXPECT_TRUE(driver.waitFor(QStringLiteral("start:ready"))) << "round " << round;
        // The page being ready is not enough for a message sent by name; the browser has to be
        // filed as "main" again after the restart.
        ASSERT_TRUE(filed(QStringLiteral("main")));
        globalClientHandler->SendBrowserMsg(QStringLiteral("back"), QStringLiteral("main"));
        EXPECT_TRUE(driver.waitFor(QStringLiteral("start:onBrowserMsg:[\"back\"]"))) << driver.all().toStdString();
    }
}

TEST_F(EngineTest, DocumentLeftWithoutTheChannelGetsItAgain)
{
    open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=a"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("a:ready")));
    // As the engine now and then leaves a new document: no transport.
    QWebEngineView *view = engineView(globalClientHandler->GetBrowser());
    ASSERT_TRUE(view);
    // Taken away before the load, so document b starts with no channel and has to be given one by
    // the host. The wait for it is longer than the default, to leave time for that repair.
    view->page()->setWebChannel(nullptr);
    globalClientHandler->GetBrowser()->LoadURL(kPrefix + QStringLiteral("skin/events.html?who=b"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("b:ready"), 15000)) << driver.all().toStdString();
}

// A connected page keeps its answers whatever its frames write on the console
// and when the client hands the channel over again.
TEST_F(EngineTest, NeitherConsoleTextNorAFreshTransportCutsAConnectedPage)
{
    // In the first case the page itself causes the disturbance, chosen by its query; in the second
    // the test does, through handOver.
    const struct
    {
        const char *path;
        bool handOver;
    } cases[] = {{"skin/cut.html?console", false}, {"skin/cut.html", true}};
    for (const auto &c : cases) {
        driver.reports.clear();
        VexaWebView *view = open(QStringLiteral("main"), QString::fromLatin1(c.path));
        // The first answer proves the page was connected before the channel is touched. "answer5"
        // then has to come over a connection that lived through the disturbance.
        ASSERT_TRUE(driver.waitFor(QStringLiteral("cut:answer0"))) << c.path << driver.all().toStdString();
        if (c.handOver) {
            QWebEnginePage *page = engineView(globalClientHandler->GetBrowser())->page();
            // The page does not own its channel, so the pointer stays good after the page lets go
            // of it.
            QWebChannel *channel = page->webChannel();
            ASSERT_TRUE(channel);
            // Setting the channel a page already has changes nothing, so it is removed first to
            // force a fresh transport.
            page->setWebChannel(nullptr);
            page->setWebChannel(channel, engine::kBridgeWorld);
        }
        EXPECT_TRUE(driver.waitFor(QStringLiteral("cut:answer5"), 10000)) << c.path << driver.all().toStdString();
        views.removeOne(view);
        delete view;
    }
}

// Requests past the size a page may send fail in the page at once, with a
// line in the log; no handler sees them.
TEST_F(EngineTest, OversizedPageRequestsAreRefusedAtOnce)
{
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    const QString previousLog = applog::logFile();
    // A log file of its own lets the test count lines without those of earlier tests. The old path
    // is kept to be put back.
    applog::setLogFile(logDir.filePath(QStringLiteral("app.log")));
    const int echoes = driver.echoes;
    for (const char *mb : {"20", "150"}) {
        driver.reports.clear();
        VexaWebView *view = open(QStringLiteral("main"), QStringLiteral("skin/big.html?") + QLatin1String(mb));
        const QStringList r = driver.firstStartingWith(QStringLiteral("big:"), 30000).split(QLatin1Char(':'));
        // "big:fail:-1:Request too large:12" splits into five parts. Parts 1 to 3 are the outcome,
        // and the last is the number held under 2000. The size is asserted first because r[4] is
        // read below.
        ASSERT_EQ(r.size(), 5) << mb << ": " << driver.all().toStdString();
        EXPECT_EQ(r.mid(1, 3).join(QLatin1Char(':')).toStdString(), "fail:-1:Request too large") << mb;
        EXPECT_LT(r[4].toInt(), 2000) << mb;
        views.removeOne(view);
        delete view;
    }
    // The driver's own count is the same as before the requests, so neither of them got as far as
    // its handler.
    EXPECT_EQ(driver.echoes, echoes);
    // The path is read before the old one is put back, and that happens before the assertion
    // below, which could leave the function early.
    QFile log(applog::logFile());
    applog::setLogFile(previousLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // One line for each of the two sizes. The limit on the log's length also shows that the
    // refused text itself was not written into it.
    EXPECT_EQ(lines.count("Application Error: page request of "), 2) << lines.toStdString();
    EXPECT_LT(lines.size(), 2000);
}

// Long texts take a way of their own to the client: every character of
// every kind arrives, from the top page and from a frame of its origin, and
// each document's requests of one task in the order made.
TEST_F(EngineTest, LongTextsArriveWholeAndInOrder)
{
    QStringList order;
    driver.answer = [&order](const QString &request, const QueryCallbackRef &cb) {
        if (!request.startsWith(QLatin1String("sum:")))
            return false;
        const QString text = request.mid(4);
        // For "sum:top:ascii:..." the text starts after four characters and its first two fields,
        // "top:ascii", are noted in order of arrival.
        order.append(text.section(QLatin1Char(':'), 0, 1));
        // An FNV-1a style hash over UTF-16 units, wrapping at 32 bits by the rules of unsigned
        // arithmetic. Working on units rather than on UTF-8 keeps lone surrogates and NULs
        // distinct, and with the length it lets the page check its text without having it sent
        // back.
        quint32 h = 2166136261u;
        for (const QChar c : text)
            h = (h ^ c.unicode()) * 16777619u;
        cb->Success(QStringLiteral("%1:%2").arg(text.size()).arg(h));
        return true;
    };
    open(QStringLiteral("main"), QStringLiteral("skin/long.html"));
    const QStringList kinds = {"ascii", "wide", "pairs", "lone", "nul", "short"};
    for (const QString &where : {QStringLiteral("top"), QStringLiteral("frame")}) {
        for (const QString &kind : kinds)
            EXPECT_TRUE(driver.waitFor(QStringLiteral("long:%1:%2:whole").arg(where, kind), 30000))
                << where.toStdString() << " " << kind.toStdString() << ": " << driver.all().toStdString();
        // Texts of the top page and of the frame may interleave, so each document's are picked out
        // before comparing. By then the loop above has waited for each kind, so the list is full
        // unless a wait has failed.
        QStringList sent;
        for (const QString &o : qAsConst(order))
            if (o.startsWith(where + QLatin1Char(':')))
                sent << o.section(QLatin1Char(':'), 1);
        EXPECT_EQ(sent.join(QLatin1Char(' ')).toStdString(), kinds.join(QLatin1Char(' ')).toStdString());
    }
    // The handler holds a reference to the local "order" and must not outlive this function.
    driver.answer = nullptr;
}

// A page taken to another site while the client fetches its long text: the
// next document of the browser still has its bridge.
TEST_F(EngineTest, APageLeftWhileItsLongTextIsFetchedLeavesTheBridgeWorking)
{
    TestServer server;
    ASSERT_TRUE(server.isListening());
    // Set before the page opens, as its long request may come as soon as it runs.
    driver.answer = answerWithLength;
    open(QStringLiteral("main"), QStringLiteral("skin/longaway.html"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("away:ready"))) << driver.all().toStdString();
    eventwait::pause(600); // the renderer is busy now, the fetch waiting in it
    globalClientHandler->GetBrowser()->LoadURL(server.url("/page"));
    // Leaves time for the interrupted fetch to end in one way or another while the other site is
    // shown. Whatever it leaves behind would then hit the next load.
    eventwait::pause(4000);
    globalClientHandler->GetBrowser()->LoadURL(kPrefix + QStringLiteral("skin/events.html?who=next"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("next:ready"), 15000)) << driver.all().toStdString();
    driver.answer = nullptr;
}

// A "pagehide" that the page fires itself ends neither its bridge nor a
// long text on its way: only the document's going does.
TEST_F(EngineTest, APageFiringPagehideAtItselfKeepsItsBridge)
{
    driver.answer = answerWithLength;
    open(QStringLiteral("main"), QStringLiteral("skin/fakehide.html"));
    // The same length is expected before and after the page's own event: 4 for "sum:" plus 1048576
    // characters.
    for (const char *when : {"before", "after"})
        EXPECT_TRUE(driver.waitFor(QStringLiteral("fake:%1:%2").arg(QLatin1String(when)).arg(4 + (1 << 20))))
            << when << ": " << driver.all().toStdString();
    driver.answer = nullptr;
}

// A request on its way to the client as its page goes elsewhere arrives
// whole, short or long, in either of the forms long texts travel in.
TEST_F(EngineTest, ATextSentAsThePageLeavesArrives)
{
    // Sizes are in UTF-16 units and each unit string has two, so size / 2 repeats give the full
    // size: 500 for 1000. In the "lone" kind 0xd800 is half a surrogate pair, which UTF-8 can't
    // carry unchanged.
    const struct
    {
        int size;
        const char *kind;
        QString unit;
    } cases[] = {{1000, "ascii", QStringLiteral("xy")},
                 {1 << 20, "ascii", QStringLiteral("xy")},
                 {1 << 20, "lone", QString(QLatin1Char('a')) + QChar(0xd800)}};
    for (const auto &c : cases) {
        const QString expected = QStringLiteral("sum:") + c.unit.repeated(c.size / 2);
        int arrived = 0;
        driver.answer = [&arrived, &expected](const QString &request, const QueryCallbackRef &cb) {
            if (!request.startsWith(QLatin1String("sum:")))
                return false;
            // The full text is compared, so one cut short or altered adds 0. A request that isn't
            // ours is passed on above and never counted.
            arrived += request == expected;
            cb->Success(QString());
            return true;
        };
        // Leaving and sending race with each other, so one good round would prove little.
        for (int round = 0; round < 10; ++round) {
            driver.reports.clear();
            VexaWebView *view = open(QStringLiteral("main"),
                                     QStringLiteral("skin/longleave.html?%1,%2").arg(c.size).arg(QLatin1String(c.kind)));
            ASSERT_TRUE(driver.waitFor(QStringLiteral("next:ready"))) << driver.all().toStdString();
            // The next document being ready doesn't mean the old one's text is in. The pause gives
            // it time before the view is deleted.
            eventwait::pause(100);
            views.removeOne(view);
            delete view;
        }
        // Exactly ten, so a text delivered twice fails as well as one that is lost.
        EXPECT_EQ(arrived, 10) << c.size << " " << c.kind;
    }
    // The last handler refers to "arrived" and "expected", which ended with the loop; it is
    // removed before another request could reach it.
    driver.answer = nullptr;
}

TEST_F(EngineTest, StoppedAndDownloadNavigationsAreAbortsAndSendNoPageError)
{
    TestServer server;
    ASSERT_TRUE(server.isListening());
    // The save dialog of the download is answered with "cancel".
    QTimer closer;
    // A timer keeps firing in the nested event loop of a modal dialog, where the test's own code
    // would be stuck.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QFileDialog *d = openFileDialog())
            d->reject();
    });
    closer.start(50);
    const QString to = QString::fromLatin1(QUrl::toPercentEncoding(server.url("/hang")));
    open(QStringLiteral("main"), QStringLiteral("skin/navigate.html?mode=stop&to=") + to);
    ASSERT_TRUE(driver.waitFor(QStringLiteral("stopped"))) << driver.all().toStdString();
    eventwait::pause(500);
    // Drops the first page's reports so that "ready" can only come from the second. The load
    // errors are kept, as both navigations are judged together at the end.
    driver.reports.clear();
    globalClientHandler->GetBrowser()->LoadURL(
        kPrefix + QStringLiteral("skin/navigate.html?to=")
        + QString::fromLatin1(QUrl::toPercentEncoding(server.url("/attachment"))));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("ready")));
    eventwait::pause(1500);
    EXPECT_FALSE(driver.all().contains(QLatin1String("event:"))) << driver.all().toStdString();
    // One abort for the stopped load and one for the navigation that became a download. The pauses
    // let a stray third error arrive and be seen.
    EXPECT_EQ(recording()->loadErrors, (QList<int>{-3, -3}));
}

// Keeps the addresses the desktop was asked to open.
class DesktopOpener : public QObject
{
    Q_OBJECT
public:
    explicit DesktopOpener(const QStringList &schemes) : m_schemes(schemes)
    {
        // The slot is found by its name at run time, so it has to stay a slot called "open" that
        // takes a QUrl.
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The registrations are global to the process; taking them back keeps later tests from
    // reaching an object that is gone.
    ~DesktopOpener() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList opened;

public slots:
    void open(const QUrl &url) { opened.append(url.toString()); }

private:
    QStringList m_schemes;
};

TEST_F(EngineTest, FailedLoadsAndExternalProtocolsAreToldApart)
{
    // Both schemes get a handler, so an unknown one that was passed on would be recorded too. That
    // "opened" holds only the spotify address shows the host made the choice.
    DesktopOpener desktop({QStringLiteral("spotify"), QStringLiteral("nosuchscheme")});
    TestServer closed; // a port nobody answers once the server is gone
    const QString refused = closed.url("/gone");
    // Closed after the address is built, since the port is no longer known afterwards.
    closed.close();
    open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=a"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("a:ready")));
    engine::BrowserRef browser = globalClientHandler->GetBrowser();
    // Returns what one load produced: the list is emptied, the first error waited for, then half a
    // second allowed for a second one. That is how -302 and the -3 after it end up in the same
    // list.
    const auto errorsAfter = [&](const QString &url) {
        recording()->loadErrors.clear();
        browser->LoadURL(url);
        (void)eventwait::until([] { return !recording()->loadErrors.isEmpty(); }, 20000);
        eventwait::pause(500);
        return recording()->loadErrors;
    };
    EXPECT_EQ(errorsAfter(refused), (QList<int>{-2}));
    // A refused navigation also ends as an abort of what it replaced.
    EXPECT_EQ(errorsAfter(QStringLiteral("nosuchscheme:abc")), (QList<int>{-302, -3}));
    EXPECT_EQ(errorsAfter(QStringLiteral("spotify:track:1")), (QList<int>{-302, -3}));
    // Both protocols give the same load errors, so only this list tells the one handed to the
    // desktop from the one refused.
    EXPECT_EQ(desktop.opened, QStringList{QStringLiteral("spotify:track:1")});
}

TEST_F(EngineTest, SaveDialogLeavesPagesRunningAndSavesWhereChosen)
{
    TestServer server;
    ASSERT_TRUE(server.isListening());
    // -1 means "not yet": the first marks that the dialog hasn't been seen, the second that it
    // hasn't been answered. Zero can't serve, as it is a possible count.
    int ticksAtOpen = -1;
    int ticksWhileOpen = -1;
    QElapsedTimer openFor;
    // Watches from the event loop, which also runs inside a modal dialog.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QFileDialog *d = openFileDialog();
        if (!d)
            return;
        // The first sight of the dialog takes the starting count. Later calls wait until it has
        // been open for 1500 ms, then take the difference: 12 ticks at first and 40 now give 28.
        if (ticksAtOpen < 0) {
            ticksAtOpen = ticks();
            openFor.start();
        } else if (openFor.elapsed() > 1500) {
            ticksWhileOpen = ticks() - ticksAtOpen;
            // As a user types a name into another folder and saves.
            d->setDirectory(dir.path());
            if (auto *name = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(QStringLiteral("chosen.bin"));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(d)->accept();
            watch.stop();
        }
    });
    watch.start(20);
    open(QStringLiteral("main"), QStringLiteral("skin/download.html?from=")
                                     + QString::fromLatin1(QUrl::toPercentEncoding(server.url("/attachment"))));
    ASSERT_TRUE(eventwait::until([&] { return ticksWhileOpen >= 0; }, 30000)) << driver.all().toStdString();
    EXPECT_GE(ticksWhileOpen, 5);
    const QString target = dir.path() + QStringLiteral("/chosen.bin");
    // The file appears some time after the dialog closes, so its content is polled; a file only
    // partly written does not pass.
    EXPECT_TRUE(eventwait::until([&] {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "abc";
    }, 20000));
}

TEST_F(EngineTest, ADownloadThatCannotBeSavedWhereChosenIsKept)
{
    TestServer server;
    ASSERT_TRUE(server.isListening());
    const QString staging = dir.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(staging));
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Qt takes its temporary folder from this variable on Unix, so a download kept there lands
    // where the test can search for it.
    qputenv("TMPDIR", staging.toLocal8Bit());
    // The user's choice, a folder that is gone by the time the file comes.
    const QString target = dir.path() + QStringLiteral("/gone/chosen.bin");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QFileDialog *d = openFileDialog()) {
            // The choice is announced directly, without typing into the dialog, so it can name a
            // folder that was never made.
            emit d->fileSelected(target);
            watch.stop();
        }
    });
    watch.start(20);
    open(QStringLiteral("main"), QStringLiteral("skin/download.html?from=")
                                     + QString::fromLatin1(QUrl::toPercentEncoding(server.url("/attachment"))));
    const auto kept = [&] {
        // The search goes into subfolders, so it doesn't depend on how the kept file is placed;
        // the name comes from the server's header.
        QDirIterator it(staging, {QStringLiteral("a.bin")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll() == "abc")
                return true;
        }
        return false;
    };
    // Both must hold: the choice was made and the dialog is gone. Before the first timer tick no
    // dialog is open either, so that alone would pass too early.
    const bool chosen = eventwait::until([&] { return !watch.isActive() && !openFileDialog(); }, 30000);
    eventwait::pause(500);
    // Put back before the assertions, which may leave the function. A variable that was unset is
    // removed again rather than set to an empty value.
    if (hadTmp)
        qputenv("TMPDIR", oldTmp);
    else
        qunsetenv("TMPDIR");
    ASSERT_TRUE(chosen) << driver.all().toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(kept());
}

TEST_F(EngineTest, DevToolsOpenAgainAfterTheirWindowIsClosedAndKeepShowingTheInspector)
{
    VexaWebView *view = open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=a"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("a:ready")));
    engine::BrowserRef browser = globalClientHandler->GetBrowser();
    // A second address in the main view, then the developer tools.
    view->load(QUrl(kPrefix + QStringLiteral("skin/events.html?who=b")));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("b:ready")));
    globalClientHandler->ShowDevTools(browser, QPoint());
    ASSERT_TRUE(eventwait::until([] { return devToolsWindow(); }, 20000));
    eventwait::pause(1500);
    auto *tools = qobject_cast<QWebEngineView *>(devToolsWindow());
    ASSERT_TRUE(tools);
    // The tools window has to show the inspector, not a page loaded over http, and the main frame
    // has to be where it was.
    EXPECT_NE(tools->page()->url().scheme(), QStringLiteral("http")) << tools->page()->url().toString().toStdString();
    EXPECT_EQ(browser->mainFrameUrl(), kPrefix + QStringLiteral("skin/events.html?who=b"));

    // Closed with the title bar's button, then shown again from the menu.
    tools->close();
    // Waited for, as the old window would otherwise satisfy the check after the second
    // ShowDevTools().
    ASSERT_TRUE(eventwait::until([] { return !devToolsWindow(); }, 5000));
    globalClientHandler->ShowDevTools(browser, QPoint());
    EXPECT_TRUE(eventwait::until([] { return devToolsWindow(); }, 20000));
    globalClientHandler->CloseDevTools(browser);
    EXPECT_TRUE(eventwait::until([] { return !devToolsWindow(); }, 5000));
}

TEST_F(EngineTest, TextAreasCannotBeResized)
{
    open(QStringLiteral("main"), QStringLiteral("skin/textarea.html"));
    // The page reports the value in force for its text area, so this checks the result rather than
    // the presence of a style.
    EXPECT_EQ(driver.firstStartingWith(QStringLiteral("resize:")).toStdString(), "resize:none");
}

TEST_F(EngineTest, PageCannotChangeTheCursorWhenCursorChangesAreDisabled)
{
    open(QStringLiteral("main"), QStringLiteral("skin/cursor.html"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("ready")));
    engine::BrowserRef browser = globalClientHandler->GetBrowser();
    QWebEngineView *web = engineView(browser);
    ASSERT_TRUE(web);
    // The engine takes mouse input and sets the cursor on an inner widget, which the view names as
    // its focus proxy; the view itself is the fallback.
    QWidget *render = web->focusProxy() ? web->focusProxy() : web;
    const auto pageCursor = [&] { return render->cursor().shape(); };
    // Moves straight to the render widget: the display's pointer is shared
    // with whatever else runs on it.
    const auto hover = [&](int x) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 150), render->mapToGlobal(QPoint(x, 150)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(render, &move);
        eventwait::pause(300);
    };
    // The page's cursors: crosshair on the left half, "move" on the right.
    browser->SetMouseCursorChangeDisabled(true);
    hover(100);
    hover(300);
    // Without this the arrow checks would pass even if the moves never reached the page.
    ASSERT_TRUE(driver.waitFor(QStringLiteral("moved"))) << "the page saw no mouse";
    EXPECT_EQ(pageCursor(), Qt::ArrowCursor);
    // Also puts the mouse back on the left half, so that the last move crosses to the other cursor
    // and the engine has a change to report.
    hover(100);
    EXPECT_EQ(pageCursor(), Qt::ArrowCursor);
    browser->SetMouseCursorChangeDisabled(false);
    hover(300);
    EXPECT_TRUE(eventwait::until([&] { return pageCursor() == Qt::SizeAllCursor; }, 3000));
}

TEST_F(EngineTest, EventsSentFromOtherThreadsWhileBrowsersCloseAreSafe)
{
    for (int round = 0; round < 4; ++round) {
        VexaWebView *view = open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=w"));
        // The browser may be made some time after the view, and the threads need one to send to.
        ASSERT_TRUE(eventwait::until([] { return globalClientHandler->GetBrowser() != nullptr; }, 20000));
        engine::BrowserRef browser = globalClientHandler->GetBrowser();
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        // Each thread has its own copy of the BrowserRef, so it doesn't go through the global
        // client while the view is being deleted. "stop" is shared by reference and has to outlive
        // the threads.
        for (int i = 0; i < 4; ++i)
            senders.emplace_back([&stop, browser] {
                while (!stop) {
                    browser->SendProcessMessage({QStringLiteral("onUpdateFirmware"), {QStringLiteral("x")}});
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            });
        eventwait::pause(200);
        views.removeOne(view);
        delete view; // the page goes while the senders keep sending
        eventwait::pause(200);
        stop = true;
        // Joined before the vector goes: destroying a thread that is still joinable ends the
        // process.
        for (auto &t : senders)
            t.join();
        eventwait::pause(100);
        // Asked through the reference kept here, after the view is gone.
        EXPECT_TRUE(browser->IsClosed());
    }
}

} // namespace

#include "test_engine.moc"

int main(int argc, char **argv)
{
    // A factory rather than an object, so the client is made when runWithEngine() asks for it.
    return pagehost::runWithEngine(argc, argv, [] { return std::make_shared<RecordingClient>(); });
}
