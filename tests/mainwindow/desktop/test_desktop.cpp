// The real client on private X desktops, driven through its own pages: what
// a page may send, and how its windows behave with and without a window
// manager, a notification area and a compositing manager.
#include "../../support/artifacts.h"
#include "../../support/procfields.h"
#include "../../support/residentmemory.h"
#include "desktopclient.h"
#include "desktopsession.h"
#include "firmwarefile.h"
#include "loopbackserver.h"
#include "lzmapackage.h"
#include "packagebuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

const QString kTitle = QStringLiteral("Oxa"); // the main window's title, from the profile
const QString kProbe = QStringLiteral(R"({"FuncName":"GetLocalConf","Name":"Mouse"})");

// A request built by a script in the page (for texts too large to pass).
QStringList askBuilt(DevToolsPage &page, const QString &textScript, int timeoutMs = 5000)
{
    QStringList out;
    const QJsonValue v = page.evaluate(QStringLiteral("__oxa.ask(%1, %2)").arg(textScript).arg(timeoutMs), timeoutMs + 20000);
    for (const QJsonValue &part : v.toArray())
        out << (part.isDouble() ? QString::number(part.toDouble()) : part.toString());
    return out.isEmpty() ? QStringList{QStringLiteral("lost")} : out;
}

QString request(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The client still answers a page within a second.
bool answersWithinASecond(DevToolsPage &page)
{
    return askPage(page, kProbe, 1000).value(0) == QLatin1String("S");
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// How many pixels of rect on the image have (nearly) the colour.
int countColour(const QImage &image, const QRect &rect, QRgb colour, int tolerance = 3)
{
    int n = 0;
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += near(image.pixel(x, y), colour, tolerance);
    return n;
}

const QRgb kTitleBar = qRgb(0x2f, 0x34, 0x3a); // the demo pages' title bar
const QRgb kPageBack = qRgb(0x22, 0x25, 0x29); // their background

// A client on a desktop with its start page open to the test.
class ClientOnDesktop : public ::testing::Test
{
protected:
    void launch(int parts, const QStringList &args = {}, bool waitForPage = true,
                const QMap<QString, QString> &env = {})
    {
        desktop = std::make_unique<DesktopSession>(parts);
        ASSERT_TRUE(desktop->ok());
        client = std::make_unique<DesktopClient>(*desktop);
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            client->env.insert(it.key(), it.value());
        ASSERT_TRUE(client->start(args));
        if (!waitForPage)
            return;
        page = client->page(QStringLiteral("login.html"));
        ASSERT_TRUE(page) << client->output().toStdString();
    }

    void TearDown() override
    {
        page.reset();
        if (client && client->running()) {
            EXPECT_TRUE(client->stop()) << client->output().toStdString();
        }
        client.reset();
        desktop.reset();
    }

    // From the login page on to the device centre, a window that may be resized.
    void enterDeviceCentre()
    {
        page->evaluate(QStringLiteral("document.getElementById('enter').click()"));
        page = client->page(QStringLiteral("main.html"));
        ASSERT_TRUE(page) << client->output().right(3000).toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow().rect.width() == 1000; }, 10000));
    }
    void writeAppFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(client->appDir + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Drags with the left button, step by step: a window manager takes the
    // pointer over a little after the press.
    void drag(const QPoint &from, const QPoint &by) const
    {
        const QPoint to = from + by;
        desktop->xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                          QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1"),
                          QStringLiteral("sleep"), QStringLiteral("0.6"), QStringLiteral("mousemove"),
                          QString::number(from.x() + by.x() / 2), QString::number(from.y() + by.y() / 2),
                          QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("mousemove"),
                          QString::number(to.x()), QString::number(to.y()), QStringLiteral("sleep"),
                          QStringLiteral("0.6"), QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    QList<DesktopWindow> windows() const { return desktop->windowsOf(client->pid()); }
    DesktopWindow mainWindow() const
    {
        for (const DesktopWindow &w : windows())
            if (w.name == kTitle)
                return w;
        return DesktopWindow();
    }
    // The shadow windows on show: viewable bands as thick as the shadow.
    QList<DesktopWindow> shadows() const
    {
        QList<DesktopWindow> out;
        for (const DesktopWindow &w : windows())
            if (w.viewable && w.name != kTitle && (w.rect.width() == 12 || w.rect.height() == 12))
                out.append(w);
        return out;
    }
    // The tray icon once the notification area (a bar at the top) took it
    // in and it stays where it is.
    DesktopWindow trayIcon() const
    {
        const auto find = [this] {
            for (const DesktopWindow &w : windows())
                if (w.viewable && w.rect.width() <= 64 && w.rect.height() <= 64 && w.rect.width() > 12
                    && w.rect.height() > 12 && w.rect.top() < 40)
                    return w;
            return DesktopWindow();
        };
        DesktopWindow icon;
        const bool found = QTest::qWaitFor([&] {
            const DesktopWindow first = find();
            QTest::qWait(200);
            icon = find();
            return icon.id && icon.id == first.id && icon.rect == first.rect;
        }, 10000);
        return found ? icon : DesktopWindow();
    }
    bool click(const QPoint &at) const
    {
        return desktop->xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                 QStringLiteral("click"), QStringLiteral("1")});
    }
    // The main window is on the screen, active, showing its page.
    ::testing::AssertionResult mainWindowIsBack(const QString &shot = QString())
    {
        DesktopWindow w;
        const bool back = QTest::qWaitFor([&] {
            w = mainWindow();
            return w.viewable && w.wmState == 1 && desktop->activeWindow() == w.id;
        }, 10000);
        if (!back)
            return ::testing::AssertionFailure() << "viewable " << w.viewable << " state " << w.wmState << " active "
                                                 << (desktop->activeWindow() == w.id);
        int painted = 0;
        const bool shows = QTest::qWaitFor([&] {
            painted = countColour(desktop->screenshot(shot), w.rect, kTitleBar);
            return painted > 5000;
        }, 10000);
        if (!shows)
            return ::testing::AssertionFailure() << "title bar pixels " << painted;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<DesktopSession> desktop;
    std::unique_ptr<DesktopClient> client;
    std::unique_ptr<DevToolsPage> page;
};

using PageCommands = ClientOnDesktop;

TEST_F(PageCommands, DeeplyNestedXmlIsRefusedAndTheClientAnswersOn)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    // 200,000 levels in 1.4 MB, and 10,000 levels that once printed 100 MB.
    for (int depth : {200000, 10000}) {
        const QStringList a = askBuilt(*page, QStringLiteral(
            "JSON.stringify({FuncName:'ModifyFileFromStr', FilePath:'deep.xml', ContentStr:'<a>'.repeat(%1) + '</a>'.repeat(%1)})")
                                                  .arg(depth), 20000);
        EXPECT_EQ(a, (QStringList{"F", "xml is nested too deeply"})) << depth;
        ASSERT_TRUE(client->running()) << client->output().right(3000).toStdString();
        EXPECT_TRUE(answersWithinASecond(*page));
    }
    EXPECT_FALSE(QFile::exists(client->appDir + QStringLiteral("/deep.xml")));

    // A deep file put there by other means is not printed either.
    QFile deep(client->appDir + QStringLiteral("/ondisk.xml"));
    ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
    deep.write(QByteArray("<a>").repeated(10000) + QByteArray("</a>").repeated(10000));
    deep.close();
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"ReadFileToStr","FilePath":"ondisk.xml","Xpath":"//a"})"), 20000),
              (QStringList{"F", "xml is nested too deeply"}));
    EXPECT_TRUE(answersWithinASecond(*page));
}

TEST_F(PageCommands, LongPathsAreRefusedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    const QStringList a = askBuilt(*page, QStringLiteral(
        "JSON.stringify({FuncName:'ReadFileToStr', FilePath:'a/'.repeat(100000) + 'x.xml', Xpath:'/'})"), 3000);
    EXPECT_EQ(a, (QStringList{"F", "file path is too long"}));
    EXPECT_TRUE(answersWithinASecond(*page));
}

TEST_F(PageCommands, AWriteThatFailsSaysWhyAndIsWrittenOnceItCanBe)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    ASSERT_TRUE(QDir().mkpath(client->appDir + QStringLiteral("/taken.xml")));
    const struct { const char *name; const char *reason; } unwritable[] = {
        {"missing/p.xml", "its folder does not exist"}, {"taken.xml", "a folder has that name"},
    };
    for (const auto &u : unwritable) {
        EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"ModifyFileFromStr","FilePath":"%1","ContentStr":"<p/>"})")
                                     .arg(u.name)),
                  (QStringList{"F", QStringLiteral("ModifyFileFromStr failed: ") + u.reason}))
            << u.name;
    }
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"ModifyFileFromStr","FilePath":"ok.xml","ContentStr":"<ok/>"})")),
              (QStringList{"S", "ModifyFileFromStr success"}));
    QFile ok(client->appDir + QStringLiteral("/ok.xml"));
    ASSERT_TRUE(ok.open(QIODevice::ReadOnly));
    EXPECT_EQ(ok.readAll(), QByteArray("<?xml version=\"1.0\"?>\n<ok />\n"));
    // The two wait to be written: "savexml" says nothing while they do, and
    // writes them once they can be.
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"savexml"})"), 1000), QStringList{"none"});
    ASSERT_TRUE(QDir().mkpath(client->appDir + QStringLiteral("/missing")));
    ASSERT_TRUE(QDir().rmdir(client->appDir + QStringLiteral("/taken.xml")));
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"savexml"})")), (QStringList{"S", "save xml success"}));
    for (const auto &u : unwritable) {
        QFile written(client->appDir + QLatin1Char('/') + QLatin1String(u.name));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << u.name;
        EXPECT_EQ(written.readAll(), QByteArray("<?xml version=\"1.0\"?>\n<p />\n")) << u.name;
    }
}

TEST_F(PageCommands, ACommandWhoseTextMentionsRestoreWindowIsRunAndAnswered)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"ModifyFileFromStr","FilePath":"note.xml",)"
                                            R"("ContentStr":"<note>press restoreWindow to undo</note>"})")),
              (QStringList{"S", "ModifyFileFromStr success"}));
    QFile note(client->appDir + QStringLiteral("/note.xml"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(note.readAll().contains("press restoreWindow to undo"));
}

TEST_F(PageCommands, DownloadsTakeWebAddressesOnly)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    QFile local(client->sandbox.root() + QStringLiteral("/secret.pkg"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("not for the application folder");
    local.close();
    const QString address = QStringLiteral("file://") + local.fileName();
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"DownloadFile","downloadUrl":"%1","relativePath":"dl/"})").arg(address)),
              (QStringList{"F", "download address is not http or https"}));
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"UpdateFirmware","downloadUrl":"%1"})").arg(address)),
              (QStringList{"F", "download address is not http or https"}));
    QTest::qWait(1000);
    EXPECT_FALSE(QFile::exists(client->appDir + QStringLiteral("/dl/secret.pkg")));
    EXPECT_FALSE(QFile::exists(client->appDir + QStringLiteral("/secret.pkg")));
}

// Firmware jobs end with their threads, one flashing at a time.
class FirmwareJobs : public ClientOnDesktop
{
protected:
    int threads() const { return procField("status", "Threads", client->pid()).toInt(); }

    // The first emulated device's firmware version as the client's device
    // library keeps it, or -1.
    int firmwareVersion() const
    {
        QFile f(client->sandbox.root() + QStringLiteral("/cache/oxaclient/emulator.json"));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QJsonArray devices = QJsonDocument::fromJson(f.readAll()).object().value("devices").toArray();
        return devices.isEmpty() ? -1 : devices.at(0).toObject().value("firmwareVersion").toInt(-1);
    }

    void sendFlash(const QString &file)
    {
        page->evaluate(QStringLiteral("__oxa.send('{\"FuncName\":\"ExecuteUpdate--\",\"FilePath\":\"%1\"}'), true")
                           .arg(file));
    }
};

TEST_F(FirmwareJobs, JobsThatEndedLeaveNoThreads)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    ASSERT_TRUE(answersWithinASecond(*page));
    QTest::qWait(1000);
    const int before = threads();
    for (int i = 0; i < 300; ++i)
        sendFlash(QStringLiteral("missing.bin"));
    ASSERT_TRUE(answersWithinASecond(*page));
    // The engine's own pools come and go by a few threads.
    int now = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (now = threads()) <= before + 20; }, 20000))
        << now << " threads, " << before << " before";
}

// Every status of a burst of flashes reaches the page, in the order sent
// (each job's "StartUpdate" before its end), also when the page registers
// its callback right after the requests, in the same task: the page cannot
// have heard anything before then.
TEST_F(FirmwareJobs, EveryEventOfABurstReachesThePageInOrder)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    const int flashes = 300;
    const QString flash = request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", "missing.bin"}});
    page->evaluate(QStringLiteral("window.__events = []; for (var i = 0; i < %1; ++i) __oxa.send(%2);"
                                  " setMessageCallback('onUpdateFirmware', function(a) { __events.push(a[0]); }), true")
                       .arg(flashes)
                       .arg(jsString(flash)));
    const auto count = [&] { return page->evaluate(QStringLiteral("__events.length")).toInt(); };
    (void)QTest::qWaitFor([&] { return count() >= 2 * flashes; }, 60000);
    QTest::qWait(500); // nothing more comes
    const QJsonArray events = page->evaluate(QStringLiteral("__events")).toArray();
    ASSERT_EQ(events.size(), 2 * flashes) << QJsonDocument(events).toJson(QJsonDocument::Compact).left(500).toStdString();
    int started = 0, ended = 0;
    for (const QJsonValue &e : events) {
        started += e.toString() == QLatin1String("StartUpdate");
        ended += e.toString() == QLatin1String("updatefailed");
        ASSERT_LE(ended, started) << "an end before its start";
    }
    EXPECT_EQ(started, flashes);
    EXPECT_EQ(ended, flashes);
}

// Thousands of flashes asked for behind a running one cost the client only
// the few that may wait: the rest are refused at once, each in the log.
TEST_F(FirmwareJobs, AFloodBehindARunningFlashStaysWithinTheQueueBound)
{
    ASSERT_NO_FATAL_FAILURE(launch(0, {}, true, {{QStringLiteral("OXA_TEST_FIRMWARE_WAIT_MS"), QStringLiteral("3000")}}));
    ASSERT_NO_FATAL_FAILURE(writeAppFile(QStringLiteral("fw.bin"), firmwareFile(pattern(3000, 1))));
    sendFlash(QStringLiteral("fw.bin"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(client->appDir + QStringLiteral("/fw.bin")); }, 5000));
    ASSERT_TRUE(answersWithinASecond(*page));
    const qint64 before = residentKb(client->pid());
    const int flashes = 5000, waiting = 64;
    page->evaluate(QStringLiteral("for (var i = 0; i < %1; ++i) __oxa.send(%2); true")
                       .arg(flashes)
                       .arg(jsString(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", "missing.bin"}}))));
    int refused = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        refused = client->sandbox.log().count(QStringLiteral("jobs are waiting already"));
        return refused >= flashes - waiting;
    }, 60000)) << refused;
    const qint64 after = residentKb(client->pid());
    if (!kAddressSanitizer) {
        EXPECT_LT(after - before, 16 * 1024) << before / 1024 << " MB -> " << after / 1024 << " MB";
    }
}

TEST_F(FirmwareJobs, QuitDropsQueuedJobsAndWaitsForTheRunningOne)
{
    // Each wait of the flashing sequence shortened to at most a second: about
    // 4 s a job.
    ASSERT_NO_FATAL_FAILURE(launch(0, {}, true, {{QStringLiteral("OXA_TEST_FIRMWARE_WAIT_MS"), QStringLiteral("1000")}}));
    const int version = 105; // the first emulated device's, as it starts
    const QStringList files = {QStringLiteral("fw1.bin"), QStringLiteral("fw2.bin"), QStringLiteral("fw3.bin")};
    for (int i = 0; i < files.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(writeAppFile(files.at(i), firmwareFile(pattern(3000, i))));
    for (const QString &file : files)
        sendFlash(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(client->appDir + QStringLiteral("/fw1.bin")); }, 5000));
    QTest::qWait(500);

    QElapsedTimer quit;
    quit.start();
    ::kill(pid_t(client->pid()), SIGTERM);
    qint64 flashed = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (flashed < 0 && firmwareVersion() == version + 1)
            flashed = quit.elapsed();
        return !client->running();
    }, 30000));
    const qint64 exited = quit.elapsed();
    ASSERT_GE(flashed, 0) << "exit after " << exited << " ms\n" << client->output().right(3000).toStdString();
    // The running flash completed; the queued ones never started.
    EXPECT_EQ(firmwareVersion(), version + 1);
    EXPECT_TRUE(QFile::exists(client->appDir + QStringLiteral("/fw2.bin")));
    EXPECT_TRUE(QFile::exists(client->appDir + QStringLiteral("/fw3.bin")));
    // The client ends right after the flash (some 50 ms on an idle machine);
    // the bound leaves room for a busy one, far below another job's 4 s.
    EXPECT_LT(exited - flashed, 3000) << "flashed after " << flashed << " ms, exit after " << exited << " ms";
}

// An XPath whose work grows with the square of the file, and one whose work
// grows six-fold with each level of nesting, on the seven elements of the
// built-in profiles.
TEST_F(PageCommands, AnExpensiveXpathNeitherFreezesTheClientNorRunsOn)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    ASSERT_NO_FATAL_FAILURE(writeAppFile(QStringLiteral("wide.xml"), "<a>" + QByteArray("<b/>").repeated(40000) + "</a>"));
    QString nested = QStringLiteral("//node()");
    for (int level = 0; level < 10; ++level)
        nested = QStringLiteral("//node()[count(%1)>0]").arg(nested);
    const struct { const char *file; QString xpath; } cases[] = {
        {"wide.xml", QStringLiteral("//b[count(//b) > 0][1]")},
        {"conf.xml", nested},
    };
    for (const auto &c : cases) {
        const QString slow = request({{"FuncName", "ReadFileToStr"}, {"FilePath", c.file}, {"Xpath", c.xpath}});
        QElapsedTimer sent;
        sent.start();
        page->evaluate(QStringLiteral("window.__slow = __oxa.ask(%1, 120000), true").arg(jsString(slow)));
        QTest::qWait(300);
        EXPECT_TRUE(answersWithinASecond(*page)) << c.file;
        const QJsonArray answer = page->evaluate(QStringLiteral("window.__slow"), 130000).toArray();
        EXPECT_EQ(answer.at(0).toString(), QStringLiteral("F")) << c.file;
        EXPECT_EQ(answer.at(1).toString(), QStringLiteral("Xpath query took too long")) << c.file;
        // Given up at the worker's time limit of 5 s.
        EXPECT_LT(sent.elapsed(), 9000) << c.file;
    }
    // The next query does not wait for the work given up on.
    const QStringList next = askPage(*page, request({{"FuncName", "ReadFileToStr"}, {"FilePath", "conf.xml"},
                                                     {"Xpath", "/root/client[@Name='Oxa']"}}), 1000);
    EXPECT_EQ(next.value(0), QStringLiteral("S"));
    EXPECT_TRUE(next.value(1).startsWith(QStringLiteral("<client Name=\"Oxa\""))) << next.value(1).toStdString();
}

TEST_F(PageCommands, TheFileCacheKeepsToItsBound)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    // Fifteen megabytes of XML, each file its own.
    const auto modify = [&](int i) {
        return askBuilt(*page, QStringLiteral("JSON.stringify({FuncName:'ModifyFileFromStr', FilePath:'big%1.xml',"
                                              " ContentStr:'<a>' + ('<b>' + 'x'.repeat(1000) + '</b>').repeat(14800) + '</a>'})")
                                   .arg(i),
                        30000);
    };
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(modify(i), (QStringList{"S", "ModifyFileFromStr success"})) << i;
    const qint64 before = residentKb(client->pid());
    for (int i = 4; i < 12; ++i)
        ASSERT_EQ(modify(i), (QStringList{"S", "ModifyFileFromStr success"})) << i;
    const qint64 after = residentKb(client->pid());
    if (!kAddressSanitizer) {
        EXPECT_LT(after - before, 100 * 1024) << before / 1024 << " MB -> " << after / 1024 << " MB";
    }
    // The first file is no longer held: it is read from disk again.
    EXPECT_EQ(askPage(*page, request({{"FuncName", "ReadFileToStr"}, {"FilePath", "big0.xml"}, {"Xpath", "/a/b[1]"}}), 10000),
              (QStringList{"S", "<b>" + QString(1000, QLatin1Char('x')) + "</b>\n"}));
}

TEST_F(PageCommands, TheClientsOwnFilesCannotBeWrittenByAPage)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_NO_FATAL_FAILURE(launch(0));
    const QString app = client->appDir + QLatin1Char('/');
    ASSERT_TRUE(QFile::link(app + QStringLiteral("oxaclient"), app + QStringLiteral("client-link")));
    const QStringList present = {"oxaclient", "skn.dat", "libUsbInterface.so", "lib7402DirDll.so"};
    const QStringList absent = {"Updater.exe", "Updater-new.exe", "CrashReporter"};
    const auto contents = [&] { return fileContents(client->appDir, present + absent); };
    const auto before = contents();
    const QString refused = QStringLiteral("file path names one of the client's own files");
    for (const QString &name : present + absent + QStringList{"client-link", "sub/../skn.dat"}) {
        EXPECT_EQ(askPage(*page, request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", name}, {"ContentStr", "<x/>"}})),
                  (QStringList{"F", refused}))
            << name.toStdString();
    }
    for (const QString &name : absent) {
        server.putFile(name, "#!/bin/sh\necho planted\n");
        EXPECT_EQ(askPage(*page, request({{"FuncName", "DownloadFile"}, {"downloadUrl", server.url("/files/" + name)},
                                          {"relativePath", ""}})),
                  (QStringList{"F", refused}))
            << name.toStdString();
        EXPECT_EQ(askPage(*page, request({{"FuncName", "UpdateFirmware"}, {"downloadUrl", server.url("/files/" + name)}})),
                  (QStringList{"F", refused}))
            << name.toStdString();
    }
    QTest::qWait(1000);
    EXPECT_EQ(contents(), before);
    // The rest of the folder stays the pages'.
    EXPECT_EQ(askPage(*page, request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", "notes.xml"}, {"ContentStr", "<x/>"}})),
              (QStringList{"S", "ModifyFileFromStr success"}));
}

// A package of the entries, built in this process (names the builder
// script cannot write among them).
QByteArray packageOf(const QList<QPair<QString, QByteArray>> &entries)
{
    PayloadStream payload(quint32(entries.size()));
    for (const auto &e : entries)
        payload.add(e.first, e.second);
    return packPayload(payload.bytes(), 1);
}

// Serves bytes as name and has the page download them into "dl/".
QStringList downloadThrough(DevToolsPage &page, const LoopbackServer &server, const QString &name, const QByteArray &bytes)
{
    server.putFile(name, bytes);
    return askPage(page, request({{"FuncName", "DownloadFile"}, {"downloadUrl", server.url("/files/" + name)},
                                  {"relativePath", "dl/"}}),
                   15000);
}

const QStringList kFailedDownload = {"F", "downloadFaild"};

// Packages whose entries name each of the client's own files, as a page's
// download or as a firmware package: refused before anything is written,
// with the files as they were, and the XPath worker still the client's.
TEST_F(PageCommands, PackagesNamingTheClientsOwnFilesAreRefused)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_NO_FATAL_FAILURE(launch(0));
    const QStringList own = {"oxaclient", "oxaxpath", "skn.dat", "libUsbInterface.so", "lib7402DirDll.so",
                             "Updater.exe", "Updater-new.exe", "CrashReporter", "haswell/libUsbInterface.so",
                             "libwidevinecdm.so"};
    const auto before = fileContents(client->appDir, own);
    int n = 0;
    for (const QString &name : own + QStringList{"/oxaxpath", "//skn.dat", "./oxaclient", "haswell/UsbInterface"}) {
        const QByteArray bytes = packageOf({{"first.txt", "first"}, {name, "#!/bin/sh\necho replaced\n"}});
        EXPECT_EQ(downloadThrough(*page, server, QStringLiteral("own%1.pkg").arg(n++), bytes), kFailedDownload)
            << name.toStdString();
        EXPECT_FALSE(QFile::exists(client->appDir + QStringLiteral("/first.txt"))) << name.toStdString();
    }
    server.putFile(QStringLiteral("firmware.pkg"), packageOf({{"update.bin", QByteArray(4096, 'f')}, {"oxaxpath", "replaced"}}));
    EXPECT_EQ(askPage(*page, request({{"FuncName", "UpdateFirmware"}, {"downloadUrl", server.url("/files/firmware.pkg")}})),
              (QStringList{"S", "start download"}));
    EXPECT_TRUE(client->sandbox.waitForLog(QStringLiteral("package entry \"oxaxpath\" names one of the client's own files"), 15000))
        << client->sandbox.log().toStdString();
    EXPECT_FALSE(QFile::exists(client->appDir + QStringLiteral("/update.bin")));

    EXPECT_TRUE(fileContents(client->appDir, own) == before);
    EXPECT_EQ(askPage(*page, request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", "notes.xml"}, {"ContentStr", "<a><b/></a>"}})),
              (QStringList{"S", "ModifyFileFromStr success"}));
    EXPECT_EQ(askPage(*page, request({{"FuncName", "ReadFileToStr"}, {"FilePath", "notes.xml"}, {"Xpath", "/a/b"}}), 10000),
              (QStringList{"S", "<b />\n"}));
}

// Entry names with a lone UTF-16 surrogate, which the file system's
// encoding would drop or replace ("..\uD800" would be ".."): the download
// fails and nothing is written, in the application folder or outside it.
TEST_F(PageCommands, PackageEntriesWithLoneSurrogatesWriteNothing)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_NO_FATAL_FAILURE(launch(0));
    ASSERT_TRUE(QDir().mkpath(client->appDir + QStringLiteral("/dl")));
    const QChar high(0xD800);
    const QChar low(0xDC00);
    const QStringList names = {QStringLiteral("..%1/outside/x").arg(high), QStringLiteral("..%1/outside/x").arg(low),
                               QStringLiteral("a%1b/x.txt").arg(high), QStringLiteral("x.txt%1").arg(high),
                               QStringLiteral("%1/x.txt").arg(high)};
    // Beside the application folder the sandbox holds the client's own
    // folders and output; nothing else may appear in it.
    const QStringList clientsOwn = {"app", "cache", "config", "data", "home", "run", "cwd", "bin", "client.out"};
    const auto outsideBefore = filesBelow(client->sandbox.root(), clientsOwn);
    const auto insideBefore = filesBelow(client->appDir);
    int n = 0;
    for (const QString &name : names) {
        const QByteArray bytes = packageOf({{"first.txt", "first"}, {name, "escaped"}});
        EXPECT_EQ(downloadThrough(*page, server, QStringLiteral("odd%1.pkg").arg(n), bytes), kFailedDownload) << n;
        ++n;
    }
    EXPECT_EQ(filesBelow(client->sandbox.root(), clientsOwn), outsideBefore);
    EXPECT_EQ(filesBelow(client->appDir), insideBefore);
    EXPECT_TRUE(client->sandbox.log().contains(QStringLiteral("leads outside"))) << client->sandbox.log().toStdString();
}

// A page writes where the runtime would look for its configuration or its
// plug-ins in the program's folder: "qt.conf" (read, it would send every
// later start looking for its platform plug-in in the wrong place), or
// plug-in folders through a package (a plug-in there would be loaded and
// run). The client starts again, shows its start page, and ran nothing of it.
TEST_F(PageCommands, WhatAPageWritesWhereTheRuntimeLooksStopsNoStart)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    QFile plugin(QStringLiteral(OXA_TRIPWIRE_PLUGIN));
    ASSERT_TRUE(plugin.open(QIODevice::ReadOnly));
    const QByteArray pluginBytes = plugin.readAll();
    const struct {
        const char *label;
        std::function<QStringList()> write;
        QString answered; // the first part of the answer
    } cases[] = {
        {"qt.conf",
         [this] {
             return askPage(*page, request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", "qt.conf"},
                                            {"ContentStr", "<Paths><Prefix>/nowhere</Prefix></Paths>"}}));
         },
         "S"},
        {"plug-in folders",
         [&] {
             return downloadThrough(*page, server, QStringLiteral("plugins.pkg"),
                                    packageOf({{"bearer/libtripwire.so", pluginBytes},
                                               {"platforms/libqxcb.so", "not a plug-in"},
                                               {"imageformats/libtripwire.so", pluginBytes}}));
         },
         "S"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(launch(0));
        const QString tripwire = client->sandbox.root() + QStringLiteral("/tripwire-ran");
        client->env.insert(QStringLiteral("OXA_TEST_TRIPWIRE"), tripwire);
        EXPECT_EQ(c.write().value(0), c.answered);
        // Changed files are written when the client ends.
        page.reset();
        ASSERT_TRUE(client->stop()) << client->output().toStdString();

        ASSERT_TRUE(client->start());
        page = client->page(QStringLiteral("login.html"));
        EXPECT_TRUE(page) << client->output().right(3000).toStdString();
        EXPECT_FALSE(QFile::exists(tripwire)) << "a plug-in the page put in the program's folder was loaded";
        TearDown();
    }
}

// The per-user private folder, where the local pages are unpacked, cannot be
// used (a file stands in its place here; entries another user left that
// cannot be removed have the same effect): the client starts, says why it
// has no local pages, and never looks for them at the top of the file system.
TEST_F(PageCommands, WithoutAPrivateFolderNoLocalPagesAreLookedForElsewhere)
{
    desktop = std::make_unique<DesktopSession>(0);
    ASSERT_TRUE(desktop->ok());
    client = std::make_unique<DesktopClient>(*desktop);
    const QString cache = client->sandbox.root() + QStringLiteral("/cache");
    ASSERT_TRUE(QDir().mkpath(cache));
    QFile blocker(cache + QStringLiteral("/oxaclient"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(client->start());
    EXPECT_TRUE(client->sandbox.waitForLog(QStringLiteral("mainwindow show!"), 30000)) << client->sandbox.log().toStdString();
    EXPECT_TRUE(client->sandbox.waitForLog(QStringLiteral("no private folder for the local pages"), 10000))
        << client->sandbox.log().toStdString();
    // The start page was asked for (and failed to load, with no server).
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const QJsonObject &p : DevToolsPage::pages(client->port()))
            if (p.value(QStringLiteral("url")).toString().endsWith(QStringLiteral("login.html")))
                return true;
        return false;
    }, 30000));
    QTest::qWait(500);
    EXPECT_FALSE(client->output().contains(QStringLiteral("/template/"))) << client->output().toStdString();
    EXPECT_TRUE(client->running());
}

TEST_F(PageCommands, DownloadAddressesAreTakenAsTheDownloaderTakesThem)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // The name as it is sent, and as it travels (percent-encoded).
    const struct { const char *sent; const char *served; } names[] = {
        {"my file.pkg", "my%20file.pkg"}, {"a|b.pkg", "a%7Cb.pkg"}, {"{x}.pkg", "%7Bx%7D.pkg"}, {"100%.pkg", "100%25.pkg"},
    };
    int n = 0;
    for (const auto &name : names) {
        const QByteArray package = buildPackage({{QStringLiteral("dl/content%1.txt").arg(n++), QByteArray("package ") + name.sent}});
        ASSERT_FALSE(package.isEmpty());
        server.putFile(QString::fromLatin1(name.served), package);
    }
    ASSERT_NO_FATAL_FAILURE(launch(0));
    n = 0;
    for (const auto &name : names) {
        const QString sent = QString::fromLatin1(name.sent);
        EXPECT_EQ(askPage(*page, request({{"FuncName", "DownloadFile"}, {"downloadUrl", server.url("/files/" + sent)},
                                          {"relativePath", "dl/"}}), 15000),
                  (QStringList{"S", client->appDir + "/dl/" + sent}));
        QFile content(client->appDir + QStringLiteral("/dl/content%1.txt").arg(n++));
        ASSERT_TRUE(content.open(QIODevice::ReadOnly)) << name.sent;
        EXPECT_EQ(content.readAll(), QByteArray("package ") + name.sent);
    }
}

// Files of the application folder may be shown; nothing else on this computer.
TEST_F(PageCommands, ViewsShowFilesOfTheApplicationFolderOnly)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    ASSERT_TRUE(QDir().mkpath(client->appDir + QStringLiteral("/help")));
    ASSERT_NO_FATAL_FAILURE(writeAppFile(QStringLiteral("help/popup.html"), "<title>popup</title>"));
    ASSERT_NO_FATAL_FAILURE(writeAppFile(QStringLiteral("help/start.html"), "<title>start</title>"));
    QFile outside(client->sandbox.root() + QStringLiteral("/outside.html"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("<title>outside</title>");
    outside.close();
    const auto shown = [&](const QString &name) {
        for (const QJsonObject &p : DevToolsPage::pages(client->port()))
            if (p.value(QStringLiteral("url")).toString().endsWith(name))
                return true;
        return false;
    };
    const QString app = QUrl::fromLocalFile(client->appDir).toString();
    for (const QString &refused : {QUrl::fromLocalFile(outside.fileName()).toString(), app + "/../outside.html",
                                   "view-source:" + app + "/help/popup.html"}) {
        askPage(*page, request({{"FuncName", "OpenView"}, {"Url", refused}, {"width", "300"}, {"height", "200"}}), 300);
        askPage(*page, request({{"FuncName", "LoginMain"}, {"Url", refused}, {"width", "500"}, {"height", "400"}}), 300);
    }
    askPage(*page, request({{"FuncName", "OpenView"}, {"Url", app + "/help/popup.html"}, {"width", "300"}, {"height", "200"}}), 300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("/help/popup.html")); }, 10000));
    askPage(*page, request({{"FuncName", "LoginMain"}, {"Url", app + "/help/start.html"}, {"width", "500"}, {"height", "400"}}), 300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(QStringLiteral("/help/start.html")); }, 10000));
    EXPECT_FALSE(shown(QStringLiteral("outside.html")));
    EXPECT_TRUE(client->running());
}

using Windows = ClientOnDesktop;

TEST_F(Windows, HugeAndNegativePageSizesStayOnTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager));
    const QRect screen(QPoint(0, 0), desktop->screenSize());
    const QString popupUrl = client->localPrefix() + QStringLiteral("set.html");
    EXPECT_EQ(askPage(*page, QStringLiteral(R"({"FuncName":"OpenView","Url":"%1","width":"40000","height":"40000"})").arg(popupUrl), 1000),
              QStringList{"none"});
    // LoginMain into the same document: the page stays to ask on.
    const QString self = client->localPrefix() + QStringLiteral("login.html#size");
    for (const char *size : {"40000", "-2147483648", "2147483647"}) {
        askPage(*page, QStringLiteral(R"({"FuncName":"LoginMain","Url":"%1","width":"%2","height":"%2"})").arg(self, size), 500);
        ASSERT_TRUE(client->running()) << size << client->output().right(3000).toStdString();
        page = client->page(QStringLiteral("login.html"));
        ASSERT_TRUE(page);
        EXPECT_TRUE(answersWithinASecond(*page)) << size;
        DesktopWindow w;
        EXPECT_TRUE(QTest::qWaitFor([&] { w = mainWindow(); return w.viewable; }, 5000)) << size;
        EXPECT_TRUE(screen.contains(w.rect)) << size << " " << w.rect.x() << "," << w.rect.y() << " "
                                             << w.rect.width() << "x" << w.rect.height();
    }
    bool popupOnScreen = false;
    for (const DesktopWindow &w : windows()) {
        // The pop-up: the other window the window manager took on.
        if (w.viewable && w.wmState == 1 && w.name != kTitle && w.rect.width() > 100)
            popupOnScreen = screen.contains(w.rect);
    }
    EXPECT_TRUE(popupOnScreen);
}

TEST_F(Windows, TrayBringsBackAWindowThePageMinimised)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager | DesktopSession::Tray | DesktopSession::Compositor));
    ASSERT_TRUE(mainWindowIsBack());
    // The page's "_" and the tray icon, twice: by a click and by the menu's open entry.
    for (int round = 0; round < 2; ++round) {
        page->evaluate(QStringLiteral("document.getElementById('min').click()"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow().wmState == 3; }, 5000)) << round;
        const DesktopWindow icon = trayIcon();
        ASSERT_TRUE(icon.id) << "no tray icon";
        if (round == 0) {
            ASSERT_TRUE(click(icon.rect.center()));
        } else {
            desktop->xdotool({QStringLiteral("mousemove"), QString::number(icon.rect.center().x()),
                              QString::number(icon.rect.center().y()), QStringLiteral("click"), QStringLiteral("3")});
            QTest::qWait(500);
            desktop->xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
        }
        EXPECT_TRUE(mainWindowIsBack(round == 0 ? artifactPath(QStringLiteral("mainwindow_desktop_main.png")) : QString()))
            << round;
        EXPECT_TRUE(QTest::qWaitFor([&] { return shadows().size() == 4; }, 5000)) << round;
    }
}

TEST_F(Windows, AWindowStartedHiddenComesBackFromTheTray)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager | DesktopSession::Tray | DesktopSession::Compositor,
           {QStringLiteral("-autostart")}));
    QTest::qWait(500);
    EXPECT_FALSE(mainWindow().viewable);
    EXPECT_TRUE(shadows().isEmpty());
    const DesktopWindow icon = trayIcon();
    ASSERT_TRUE(icon.id);
    ASSERT_TRUE(click(icon.rect.center()));
    EXPECT_TRUE(mainWindowIsBack());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shadows().size() == 4; }, 5000));
}

TEST_F(Windows, ASecondStartBringsTheWindowBack)
{
    // Started hidden, then minimised by the page: each time a second start
    // brings it back, as the tray does.
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager, {QStringLiteral("-autostart")}));
    QTest::qWait(500);
    EXPECT_FALSE(mainWindow().viewable);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            page->evaluate(QStringLiteral("document.getElementById('min').click()"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow().wmState == 3; }, 5000));
        }
        EXPECT_EQ(client->startAgain(), 0) << round;
        EXPECT_TRUE(mainWindowIsBack()) << round;
    }
    EXPECT_TRUE(client->running());
}

TEST_F(Windows, WithoutATrayCloseMinimisesInsteadOfHiding)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager));
    ASSERT_TRUE(mainWindowIsBack());
    page->evaluate(QStringLiteral("document.getElementById('close').click()"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return mainWindow().wmState == 3; }, 5000)) << mainWindow().wmState;
    EXPECT_TRUE(answersWithinASecond(*page));
}

TEST_F(Windows, WithATrayCloseHidesToIt)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager | DesktopSession::Tray));
    ASSERT_TRUE(mainWindowIsBack());
    page->evaluate(QStringLiteral("document.getElementById('close').click()"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mainWindow().viewable && mainWindow().wmState != 3; }, 5000));
    ASSERT_TRUE(click(trayIcon().rect.center()));
    EXPECT_TRUE(mainWindowIsBack());
}

// A pop-up window of the client, found by its size.
DesktopWindow popupOf(const QList<DesktopWindow> &all, const QSize &size)
{
    for (const DesktopWindow &w : all)
        if (w.viewable && w.wmState == 1 && w.rect.size() == size)
            return w;
    return DesktopWindow();
}

TEST_F(Windows, PopupsRenderTheirPages)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager));
    ASSERT_TRUE(mainWindowIsBack());
    // The settings page (kept on top) and an ordinary one.
    // Checked as each opens: the settings page then covers the other.
    const struct { const char *page; QSize size; } popups[] = {{"login.html?popup", {360, 260}}, {"set.html", {420, 300}}};
    for (const auto &p : popups) {
        askPage(*page, QStringLiteral(R"({"FuncName":"OpenView","Url":"%1%2","width":"%3","height":"%4"})")
                           .arg(client->localPrefix(), p.page)
                           .arg(p.size.width())
                           .arg(p.size.height()),
                500);
        DesktopWindow w;
        ASSERT_TRUE(QTest::qWaitFor([&] { w = popupOf(windows(), p.size); return w.id != 0; }, 10000)) << p.page;
        int painted = 0;
        const QString shot = artifactPath(QStringLiteral("mainwindow_desktop_popup_%1.png")
                                          .arg(QString::fromLatin1(p.page).section(QLatin1Char('.'), 0, 0)));
        const bool shows = QTest::qWaitFor([&] {
            painted = countColour(desktop->screenshot(shot), w.rect, kTitleBar)
                + countColour(desktop->screenshot(), w.rect, kPageBack);
            return painted > w.rect.width() * w.rect.height() / 2;
        }, 15000);
        EXPECT_TRUE(shows) << p.page << ": page pixels " << painted << " of " << w.rect.width() * w.rect.height();
    }
}

TEST_F(Windows, ShadowsShowOnlyWithACompositorAndResizeTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager));
    ASSERT_NO_FATAL_FAILURE(enterDeviceCentre());
    ASSERT_TRUE(mainWindowIsBack());

    // Opaque bands would be black bars around the window on the white root.
    const DesktopWindow w = mainWindow();
    const QImage bare = desktop->screenshot(artifactPath(QStringLiteral("mainwindow_desktop_noshadow.png")));
    EXPECT_TRUE(shadows().isEmpty());
    const QRect band(w.rect.right() + 1, w.rect.top(), 12, w.rect.height());
    EXPECT_EQ(countColour(bare, band, qRgb(0, 0, 0), 10), 0);

    // With a compositor, shown again: four bands, shading towards the window.
    ASSERT_TRUE(desktop->startPart(DesktopSession::Compositor));
    page->evaluate(QStringLiteral("document.getElementById('min').click()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow().wmState == 3; }, 5000));
    desktop->xdotool({QStringLiteral("windowactivate"), QString::number(w.id)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shadows().size() == 4; }, 5000));
    const DesktopWindow back = mainWindow();
    const int y = back.rect.center().y();
    int inner = 0, outer = 0, root = 0;
    // The compositor draws them a moment after they are mapped.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QImage shaded = desktop->screenshot(artifactPath(QStringLiteral("mainwindow_desktop_shadow.png")));
        inner = qGray(shaded.pixel(back.rect.right() + 2, y));
        outer = qGray(shaded.pixel(back.rect.right() + 11, y));
        root = qGray(shaded.pixel(back.rect.right() + 40, y));
        return inner < outer;
    }, 5000)) << inner << " " << outer;
    EXPECT_LE(outer, root);
    EXPECT_GT(inner, root / 3) << "a band, not a bar";

    // A drag on the right shadow widens the window, one on the bottom heightens it.
    const struct { QPoint from; QPoint by; } drags[] = {
        {{back.rect.right() + 6, y}, {100, 0}},
        {{back.rect.center().x(), back.rect.bottom() + 6}, {0, 60}},
    };
    for (const auto &d : drags) {
        const QSize before = mainWindow().rect.size();
        drag(d.from, d.by);
        QSize now;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            now = mainWindow().rect.size();
            return now.width() >= before.width() + d.by.x() * 8 / 10 && now.height() >= before.height() + d.by.y() * 8 / 10;
        }, 5000)) << before.width() << "x" << before.height() << " -> " << now.width() << "x" << now.height();
        EXPECT_LE(now.width(), before.width() + d.by.x() + 20);
        EXPECT_LE(now.height(), before.height() + d.by.y() + 20);
    }
}

TEST_F(Windows, ShadowsGoAndComeWithTheCompositor)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager | DesktopSession::Compositor));
    ASSERT_TRUE(mainWindowIsBack());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shadows().size() == 4; }, 5000));
    const DesktopWindow w = mainWindow();
    desktop->stopPart(DesktopSession::Compositor);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shadows().isEmpty(); }, 3000)) << shadows().size();
    // Where the bands were, the root shows, not black bars.
    const QRect band(w.rect.right() + 1, w.rect.top(), 12, w.rect.height());
    EXPECT_EQ(countColour(desktop->screenshot(artifactPath(QStringLiteral("mainwindow_desktop_compositor_gone.png"))),
                          band, qRgb(0, 0, 0), 10),
              0);
    ASSERT_TRUE(desktop->startPart(DesktopSession::Compositor));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shadows().size() == 4; }, 5000));
    EXPECT_TRUE(answersWithinASecond(*page));
}

// The login window may not be resized: a drag on any shadow changes nothing.
TEST_F(Windows, AFixedSizeWindowStaysPutWhenDraggedByAShadow)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager | DesktopSession::Compositor));
    ASSERT_TRUE(mainWindowIsBack());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shadows().size() == 4; }, 5000));
    const QRect before = mainWindow().rect;
    ASSERT_EQ(before.size(), QSize(500, 400));
    const struct { const char *edge; QPoint from; QPoint by; } drags[] = {
        {"left", {before.left() - 6, before.center().y()}, {-100, 0}},
        {"top", {before.center().x(), before.top() - 6}, {0, -80}},
        {"top left", {before.left() - 6, before.top() - 3}, {-60, -60}},
        {"right", {before.right() + 6, before.center().y()}, {100, 0}},
    };
    for (const auto &d : drags) {
        drag(d.from, d.by);
        QTest::qWait(300);
        EXPECT_EQ(mainWindow().rect, before) << d.edge;
    }
}

// Without a window manager: the client itself places what it shows.
TEST_F(Windows, APageMayMoveTheWindowPartlyOffTheDesktop)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow().viewable; }, 10000));
    const QRect start = mainWindow().rect;
    EXPECT_EQ(askPage(*page, QStringLiteral("MoveWindow:%1,0,500,400").arg(-start.left() - 200)), (QStringList{"S", ""}));
    QPoint at;
    EXPECT_TRUE(QTest::qWaitFor([&] { at = mainWindow().rect.topLeft(); return at == QPoint(-200, start.top()); }, 5000))
        << at.x() << "," << at.y();
    // However far, 40 px of its top edge stay on the desktop.
    EXPECT_EQ(askPage(*page, QStringLiteral("MoveWindow:-100000,100000,500,400")), (QStringList{"S", ""}));
    const QPoint corner(40 - 500, desktop->screenSize().height() - 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { at = mainWindow().rect.topLeft(); return at == corner; }, 5000))
        << at.x() << "," << at.y();
    EXPECT_TRUE(answersWithinASecond(*page));
}

TEST_F(Windows, PopupsOpenCentredOnTheMainWindowWithoutAWindowManager)
{
    ASSERT_NO_FATAL_FAILURE(launch(0));
    DesktopWindow main;
    ASSERT_TRUE(QTest::qWaitFor([&] { main = mainWindow(); return main.viewable; }, 10000));
    askPage(*page, request({{"FuncName", "OpenView"}, {"Url", client->localPrefix() + "set.html"}, {"width", "420"},
                            {"height", "300"}}), 300);
    DesktopWindow popup;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const DesktopWindow &w : windows())
            if (w.viewable && w.rect.size() == QSize(420, 300))
                popup = w;
        return popup.id != 0;
    }, 10000));
    EXPECT_LE((popup.rect.center() - main.rect.center()).manhattanLength(), 2)
        << popup.rect.x() << "," << popup.rect.y() << " on " << main.rect.x() << "," << main.rect.y();
}

TEST_F(Windows, TheDeviceCentresDetailsScrollIntoView)
{
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager));
    ASSERT_NO_FATAL_FAILURE(enterDeviceCentre());
    ASSERT_TRUE(mainWindowIsBack());
    page->evaluate(QStringLiteral("document.getElementById('details').open = true"));
    const QRect w = mainWindow().rect;
    // The wheel over the page, as a user scrolls down to the log; the page
    // learns where the pointer is first.
    desktop->xdotool({QStringLiteral("mousemove"), QString::number(w.center().x()), QString::number(w.center().y())});
    QTest::qWait(300);
    desktop->xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("10"), QStringLiteral("--delay"),
                      QStringLiteral("50"), QStringLiteral("5")});
    QJsonObject log;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        log = page->evaluate(QStringLiteral("(function () { var r = document.getElementById('log').getBoundingClientRect();"
                                            " return {top: r.top, bottom: r.bottom, height: innerHeight}; })()"))
                  .toObject();
        return log.value("bottom").toDouble() <= log.value("height").toDouble() && log.value("top").toDouble() >= 0;
    }, 5000)) << log.value("top").toDouble() << " " << log.value("bottom").toDouble() << " of " << log.value("height").toDouble();
}

TEST_F(Windows, UpdateDialogShowsOverTheClient)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.putFile(QStringLiteral("answer.json"),
                   R"({"code":0,"ret":{"type":"0","package":"http://127.0.0.1:9/p.zip","deployment":"D",)"
                   R"("description":"Faster key writes.\nLighting for every key.\nFixes.","cnumber":"V2.0"}})");
    ASSERT_NO_FATAL_FAILURE(launch(DesktopSession::WindowManager, {}, false,
           {{QStringLiteral("OXA_TEST_UPGRADE_URL"), server.url(QStringLiteral("/api/system/upgrade"))}}));
    DesktopWindow dialog;
    ASSERT_TRUE(QTest::qWaitFor([&] { dialog = popupOf(windows(), QSize(375, 304)); return dialog.id != 0; }, 30000))
        << client->output().right(3000).toStdString();
    // The panel, its text box and its blue "开始升级" button are drawn.
    int blue = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        blue = countColour(desktop->screenshot(artifactPath(QStringLiteral("mainwindow_desktop_update.png"))),
                           dialog.rect, qRgb(0x2e, 0x8b, 0xe6), 2);
        return blue > 1000;
    }, 10000)) << blue;
    // "下次提醒" closes it.
    ASSERT_TRUE(click(dialog.rect.topLeft() + QPoint(10 + 155 + 60, 50 + 210 + 15)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return popupOf(windows(), QSize(375, 304)).id != dialog.id; }, 10000));
}

} // namespace
