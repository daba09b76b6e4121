// Locally served pages in the real engine keep their own http address: they
// see it, keep cookies and storage (across a reload and a restart of the
// client), fetch their own files and share their origin with their frames,
// while nothing outside the local root reaches them and the client stays
// responsive under abusive requests to its responder.
#include "engine/enginesettings.h"
#include "engine/localserving.h"
#include "../pagehost.h"
#include "network.h"
#include "rawhttp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

const QString kRestartSwitch = QStringLiteral("--restart-client=");
const QString kPageSwitch = QStringLiteral("--restart-page=");
const char kSecret[] = "SECRET outside the root";
// A proxy in the desktop's settings (the environment, as the engine reads it
// here): it carries other hosts' requests, never the local prefix's host's.
Network *g_desktopProxy = nullptr;

class OriginTest : public pagehost::PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        if (HasFatalFailure())
            return;
        QFile secret(dir.path() + QStringLiteral("/secret.txt"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(kSecret);
        secret.close();
        QDir().mkpath(dir.path() + QStringLiteral("/outside"));
        QFile::copy(secret.fileName(), dir.path() + QStringLiteral("/outside/secret.txt"));
        ASSERT_TRUE(QFile::link(secret.fileName(), root + QStringLiteral("/origin/link.txt")));
        ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/outside"), root + QStringLiteral("/origin/linkdir")));
    }
    VexaWebView *open(const QString &path) { return PageTest::open(QStringLiteral("main"), path); }
    QString log() const { return driver.reports.join(QLatin1Char('\n')); }
};

TEST_F(OriginTest, PageKeepsItsAddressCookiesStorageFetchAndFrames)
{
    VexaWebView *view = open(QStringLiteral("origin/page.html"));
    const QString address = ClientApp::localPrefix() + QStringLiteral("origin/page.html");
    EXPECT_TRUE(driver.waitFor(QStringLiteral("href:") + address)) << log().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("cookie-after:visit=1"))) << log().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("storage:1")));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("fetch:42"))) << log().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("xhr:200:42"))) << log().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("frame:parent text:true"))) << log().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("network:network GET /local/origin/elsewhere.txt body=:true")))
        << log().toStdString();
    // The host's other paths reach the host through the responder.
    EXPECT_TRUE(driver.waitFor(QStringLiteral("host:network GET /api/state.json body="))) << log().toStdString();
    EXPECT_EQ(globalClientHandler->GetBrowser()->mainFrameUrl().toStdString(), address.toStdString());
    EXPECT_TRUE(driver.waitFor(QStringLiteral("proxied:done"))) << log().toStdString();
    QStringList proxied;
    for (const httplib::Request &r : g_desktopProxy->seen())
        proxied.append(QString::fromStdString(r.get_header_value("Host")));
    EXPECT_EQ(proxied, QStringList{QStringLiteral("elsewhere.oxa.example.test")});

    // The cookie and the stored value are there again after a reload.
    driver.reports.clear();
    view->reload();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("storage:2"))) << log().toStdString();
    const QString before = driver.firstStartingWith(QStringLiteral("cookie-before:"));
    EXPECT_TRUE(before.contains(QStringLiteral("visit=1"))) << before.toStdString();
}

TEST_F(OriginTest, HostilePageGetsNothingFromOutsideTheRoot)
{
    open(QStringLiteral("origin/hostile.html"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("hostile-done"), 60000)) << log().toStdString();
    int answered = 0;
    for (const QString &line : qAsConst(driver.reports)) {
        if (!line.startsWith(QLatin1String("hostile:")))
            continue;
        ++answered;
        EXPECT_FALSE(line.contains(QLatin1String(":leak:"))) << line.toStdString();
        // Nothing from the root answers them; the network may.
        EXPECT_FALSE(line.contains(QLatin1String(":200:")) && !line.endsWith(QLatin1String(":network")))
            << line.toStdString();
    }
    EXPECT_EQ(answered, 9) << log().toStdString();
}

// Top-level loads in bare views: the host's paths outside the local folder
// come from the host; the responder reached under any other name (its
// loopback address, as a rebinding name would) serves nothing.
TEST_F(OriginTest, HostsOtherPathsComeFromTheHostAndOtherNamesGetNothing)
{
    const int port = engine::localServingPort();
    ASSERT_GT(port, 0);
    const struct
    {
        QString url;
        QString text;
    } cases[] = {
        {QStringLiteral("http://ui.oxa.example.com/other/page.html?q=1"), QStringLiteral("network GET /other/page.html body=")},
        {QStringLiteral("http://127.0.0.1:%1/local/origin/data.json").arg(port), QString()},
        {QStringLiteral("http://localhost:%1/local/origin/data.json").arg(port), QString()},
    };
    struct Load
    {
        QWebEngineView view;
        bool read = false;
        QString shown;
    };
    std::vector<std::unique_ptr<Load>> loads;
    for (const auto &c : cases) {
        loads.push_back(std::make_unique<Load>());
        Load *l = loads.back().get();
        l->view.setPage(new QWebEnginePage(engine::defaultProfile(), &l->view));
        QObject::connect(l->view.page(), &QWebEnginePage::loadFinished, [l] {
            l->view.page()->toPlainText([l](const QString &t) {
                l->shown = t;
                l->read = true;
            });
        });
        l->view.resize(400, 300);
        l->view.load(QUrl(c.url));
        l->view.show();
    }
    for (size_t i = 0; i < loads.size(); ++i) {
        const Load &l = *loads[i];
        const std::string url = cases[i].url.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return l.read; }, 30000)) << url;
        if (cases[i].text.isEmpty())
            EXPECT_FALSE(l.shown.contains(QLatin1String("\"v\""))) << url << ": " << l.shown.toStdString();
        else
            EXPECT_EQ(l.shown.trimmed().toStdString(), cases[i].text.toStdString()) << url;
    }
}

// A local file whose name gives no known type is a page: shown, not saved.
TEST_F(OriginTest, LocalFilesOfOtherNamesAreShownAsPages)
{
    for (const char *path : {"origin/noext", "origin/page.shtml"}) {
        driver.reports.clear();
        open(QString::fromLatin1(path));
        EXPECT_TRUE(driver.waitFor(QStringLiteral("shown:/local/") + QLatin1String(path))) << path;
    }
}

TEST_F(OriginTest, RangedFetchesGetTheBytesTheyAskFor)
{
    open(QStringLiteral("origin/range.html"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("ranges-done"))) << log().toStdString();
    const QStringList expected = {
        QStringLiteral("range:bytes=10-19:206:bytes 10-19/1275:10:true"),
        QStringLiteral("range:bytes=1000-:206:bytes 1000-1274/1275:275:true"),
        QStringLiteral("range:bytes=-10:206:bytes 1265-1274/1275:10:true"),
        QStringLiteral("range:bytes=10-99999:206:bytes 10-1274/1275:1265:true"),
        QStringLiteral("range:bytes=99999-:416:bytes */1275:0:false"),
        // Several ranges may get the whole file.
        QStringLiteral("range:bytes=0-1,5-6:200::1275:true"),
    };
    for (const QString &line : expected)
        EXPECT_TRUE(driver.reports.contains(line)) << line.toStdString() << "\n" << log().toStdString();
}

// Clients that send their request's head a line at a time hold no thread a
// page's fetch needs, and are cut once their time is up.
TEST_F(OriginTest, SlowClientsDoNotHoldUpAPagesFetch)
{
    open(QStringLiteral("origin/timed.html"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("timed-ready")));
    ASSERT_TRUE(filed(QStringLiteral("main")));
    const int port = engine::localServingPort();
    ASSERT_GT(port, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> cut{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 40; ++i)
        slow.emplace_back([&] {
            const int fd = rawhttp::connectTo(port);
            bool open = rawhttp::sendAll(fd, "GET /local/origin/data.json HTTP/1.1\r\nHost: ui.oxa.example.com\r\n");
            for (int tick = 0; open && !stop; ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0)
                    open = false; // answered or closed: the responder let go
                else if (tick % 80 == 79)
                    open = rawhttp::sendAll(fd, "X-Slow: 1\r\n");
            }
            if (!open)
                ++cut;
            ::close(fd);
        });
    // Fetches through the connections the page holds, and through new ones
    // once the responder has let those go.
    for (int round = 0; round < 3; ++round) {
        eventwait::pause(1500);
        driver.reports.clear();
        globalClientHandler->SendBrowserMsg(QStringLiteral("go"), QStringLiteral("main"));
        const QString fetched = driver.firstStartingWith(QStringLiteral("fetched:"), 30000);
        ASSERT_FALSE(fetched.isEmpty()) << "round " << round;
        bool ok = false;
        EXPECT_LT(fetched.mid(8).toInt(&ok), 1000) << fetched.toStdString() << " in round " << round;
        EXPECT_TRUE(ok) << fetched.toStdString();
    }
    // The head's time is up after five seconds.
    EXPECT_TRUE(eventwait::until([&] { return cut == 40; }, 10000)) << cut;
    stop = true;
    for (std::thread &t : slow)
        t.join();
}

// Local clients that hold connections without taking what they asked for:
// a page's fetch of its own file stays quick while they are there and after
// they have gone.
TEST_F(OriginTest, ClientsHoldingAnswersDoNotHoldUpAPagesFetch)
{
    QFile big(root + QStringLiteral("/origin/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(32 << 20));
    big.close();
    open(QStringLiteral("origin/timed.html"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("timed-ready")));
    ASSERT_TRUE(filed(QStringLiteral("main")));
    const int port = engine::localServingPort();
    ASSERT_GT(port, 0);
    auto fetchMs = [&] {
        driver.reports.clear();
        globalClientHandler->SendBrowserMsg(QStringLiteral("go"), QStringLiteral("main"));
        bool ok = false;
        const int ms = driver.firstStartingWith(QStringLiteral("fetched:"), 30000).mid(8).toInt(&ok);
        return ok ? ms : 86400000;
    };
    const struct
    {
        const char *what;
        std::string request;
    } kinds[] = {
        // A large local file, never read.
        {"not reading", rawhttp::request("GET", "/local/origin/big.bin")},
        // The host sends its head and then nothing; the clients leave.
        {"abandoned passed-on streams", rawhttp::request("GET", "/api/stall")},
    };
    for (const auto &kind : kinds) {
        std::vector<int> held;
        for (int i = 0; i < 40; ++i) {
            const int fd = rawhttp::connectTo(port);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(rawhttp::sendAll(fd, kind.request));
            held.push_back(fd);
        }
        eventwait::pause(500);
        for (int round = 0; round < 3; ++round)
            EXPECT_LT(fetchMs(), 1000) << kind.what << ", round " << round;
        for (int fd : held)
            ::close(fd);
        eventwait::pause(200);
        EXPECT_LT(fetchMs(), 1000) << kind.what << ", after";
    }
}

// The host's other addresses come through as the host sends them: a long
// poll's late answer, and an event stream event by event.
TEST_F(OriginTest, LongPollsAndEventStreamsPassThroughAsTheyCome)
{
    open(QStringLiteral("origin/upstream.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("events:one by one"), 15000)) << log().toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("slow:200:network slow"), 20000)) << log().toStdString();
}

// A page fetching a host's chunked answer over and over on its kept-alive
// connections reads it whole every time, the last request a connection
// serves included.
TEST_F(OriginTest, EveryFetchOfAChunkedHostAnswerReadsTheSame)
{
    open(QStringLiteral("origin/repeat.html"));
    EXPECT_EQ(driver.firstStartingWith(QStringLiteral("repeat:"), 60000).toStdString(), "repeat:250 of 250")
        << log().toStdString();
}

// Abuse of the responder while a page keeps asking native code and fetching
// its own files: the page's queries keep being answered throughout.
TEST_F(OriginTest, ClientStaysResponsiveWhileTheResponderIsAbused)
{
    open(QStringLiteral("origin/busy.html"));
    ASSERT_TRUE(!driver.firstStartingWith(QStringLiteral("progress:")).isEmpty()) << log().toStdString();
    const int port = engine::localServingPort();
    ASSERT_GT(port, 0);
    const std::string local = ClientApp::localPrefix().toStdString();

    std::atomic<bool> leaked{false};
    std::atomic<int> good{0};
    std::atomic<bool> done{false};
    std::thread abuse([&] {
        std::vector<std::thread> clients;
        // One byte a second from one client, for five seconds: the abuse
        // lasts well beyond the longest pause the page may see.
        clients.emplace_back([&] {
            const int fd = rawhttp::connectTo(port);
            const std::string line = rawhttp::request("GET", local + "origin/data.json");
            for (size_t i = 0; i < 5; ++i) {
                rawhttp::sendAll(fd, line.substr(i, 1));
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            ::close(fd);
        });
        // A request line of 1 MB, requests for what lies outside, and HEAD.
        clients.emplace_back([&] {
            rawhttp::exchange(port, rawhttp::request("GET", local + std::string(1 << 20, 'x')));
            for (const char *rest : {"origin/..%2f..%2fsecret.txt", "origin/link.txt", "origin/linkdir/secret.txt"})
                if (rawhttp::exchange(port, rawhttp::request("GET", local + rest)).body.find(kSecret) != std::string::npos)
                    leaked = true;
            if (rawhttp::exchange(port, rawhttp::request("HEAD", local + "origin/data.json")).status == 200)
                ++good;
        });
        // A thousand requests, fifty at a time.
        for (int c = 0; c < 50; ++c)
            clients.emplace_back([&] {
                for (int i = 0; i < 20; ++i)
                    if (rawhttp::exchange(port, rawhttp::request("GET", local + "origin/data.json")).body == "{\"v\": 42}\n")
                        ++good;
            });
        for (std::thread &t : clients)
            t.join();
        done = true;
    });

    QElapsedTimer sinceEcho;
    sinceEcho.start();
    qint64 longestGap = 0;
    const int echoesBefore = driver.echoes;
    int lastEchoes = driver.echoes;
    while (!done) {
        QTest::qWait(10);
        if (driver.echoes != lastEchoes) {
            longestGap = std::max(longestGap, sinceEcho.restart());
            lastEchoes = driver.echoes;
        }
    }
    abuse.join();
    EXPECT_EQ(good, 1001);
    EXPECT_FALSE(leaked);
    EXPECT_GT(driver.echoes - echoesBefore, 10);
    EXPECT_LT(longestGap, 2000);
    // The page's own fetches went on and none failed.
    driver.reports.clear();
    const QString progress = driver.firstStartingWith(QStringLiteral("progress:"));
    EXPECT_TRUE(progress.endsWith(QLatin1String(":0"))) << progress.toStdString();
}

// Runs the client on a data folder with the page origin/<name>.html, twice,
// and gives what the page reported as "<name>:" in each run.
QStringList runTwice(const QString &name)
{
    QTemporaryDir data;
    QStringList seen;
    for (int run = 0; run < 2 && data.isValid(); ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {kRestartSwitch + data.path(), kPageSwitch + name});
        const bool finished = child.waitForFinished(90000);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const int at = out.indexOf(name + QLatin1Char(':'));
        EXPECT_TRUE(finished && child.exitCode() == 0 && at >= 0)
            << name.toStdString() << " run " << run << ": " << out.toStdString()
            << child.readAllStandardError().toStdString();
        seen.append(at < 0 ? QString() : out.mid(at).section(QLatin1Char('\n'), 0, 0));
    }
    return seen;
}

// The client run twice on one data folder: what the page stored in the first
// run is there in the second, although the first run quits at once while the
// page still has its fetches under way.
TEST_F(OriginTest, CookiesAndStorageSurviveARestartOfTheClient)
{
    const QStringList seen = runTwice(QStringLiteral("restart"));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].toStdString(), "restart:|");
    EXPECT_EQ(seen[1].toStdString(), "restart:kept=yes;session=on|yes");
}

// A page that keeps a cookie jar of about 10 KB on its host goes on fetching
// its files, and is shown again at the next start.
TEST_F(OriginTest, ALargeCookieJarKeepsThePagesWorkingAcrossARestart)
{
    const QStringList seen = runTwice(QStringLiteral("jar"));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen[0].startsWith(QLatin1String("jar:held 0, fetch 200, "))) << seen[0].toStdString();
    EXPECT_TRUE(seen[1].startsWith(QLatin1String("jar:held 11, fetch 200, "))) << seen[1].toStdString();
    // The Cookie header alone is longer than 8 KiB.
    bool ok = false;
    EXPECT_GT(seen[1].section(QLatin1String(", "), 2).section(QLatin1Char(' '), 0, 0).toInt(&ok), 8192);
    EXPECT_TRUE(ok) << seen[1].toStdString();
}

// One run of the client on a data folder: the client's own profile, the
// restart page, its report on standard output.
int runRestartClient(int argc, char **argv, const QString &dataPath, const QString &name)
{
    ClientApp::registerSchemes();
    auto clientApp = std::make_shared<ClientApp>();
    clientApp->startEngine();
    int result = 1;
    {
        QApplication app(argc, argv);
        EngineSettings settings = engine::defaultSettings();
        settings.cachePath = dataPath;
        engine::setDefaultProfile(engine::start(settings));
        hostaccess::setLocalRootSource([] { return QStringLiteral(OXA_FIXTURES "/cefclient/template"); });
        globalClientHandler = std::make_shared<ClientHandler>();
        clientApp->OnContextInitialized();
        {
            PageDriver driver;
            VexaWebView view;
            driver.attach(&view);
            view.load(QUrl(ClientApp::localPrefix() + QStringLiteral("origin/") + name + QStringLiteral(".html")));
            view.show();
            if (driver.waitFor(name + QStringLiteral("-done"), 60000)) {
                QTextStream(stdout) << driver.firstStartingWith(name + QLatin1Char(':')) << '\n';
                result = 0;
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine::shutdown();
    }
    globalClientHandler.reset();
    hostaccess::setLocalRootSource(nullptr);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QString dataPath;
    QString page;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(kRestartSwitch))
            dataPath = arg.mid(kRestartSwitch.size());
        else if (arg.startsWith(kPageSwitch))
            page = arg.mid(kPageSwitch.size());
    }
    if (!dataPath.isEmpty())
        return runRestartClient(argc, argv, dataPath, page);

    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Enough threads for the stalled requests a test makes.
    Network network(64);
    Network desktopProxy;
    g_desktopProxy = &desktopProxy;
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(desktopProxy.port));
    engine::ResponderLimits limits;
    limits.upstreamHost = QStringLiteral("127.0.0.1");
    limits.upstreamPort = network.port;
    ClientApp::registerSchemes();
    auto clientApp = std::make_shared<ClientApp>();
    clientApp->startEngine(limits);
    int result;
    {
        QApplication app(argc, argv);
        auto *profile = new QWebEngineProfile; // off the record: nothing on disk
        engine::setDefaultProfile(profile);
        globalClientHandler = std::make_shared<ClientHandler>();
        clientApp->OnContextInitialized();
        result = RUN_ALL_TESTS();
        QTest::qWait(50);
        delete profile;
    }
    globalClientHandler.reset();
    clientApp.reset();
    return result;
}
