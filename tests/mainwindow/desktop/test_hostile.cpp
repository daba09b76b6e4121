// A hostile page: every command, a hundred times, with arguments that are
// huge, deeply nested, out of range, of the wrong type, that lead out of the
// application folder or name the client's own files, an XPath that would run
// for hours, and texts that are not commands at all. Between each, a query
// must be answered within a second; no request is answered twice; nothing
// outside the application folder is read or written, nor any of the
// client's own files.
#include "desktopclient.h"
#include "desktopsession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

const QByteArray kSentinel = "<secret>OXA-SENTINEL-4F1D</secret>\n";
const QString kProbe = QStringLiteral(R"({"FuncName":"GetLocalConf","Name":"Mouse"})");

QString readScript(const QString &name)
{
    QFile f(QStringLiteral(OXA_SOURCE_DIR "/tests/mainwindow/desktop/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct Group
{
    const char *name;
    QStringList commands;
};

void PrintTo(const Group &group, std::ostream *os)
{
    *os << group.name;
}

class HostilePage : public ::testing::TestWithParam<Group>
{
};

TEST_P(HostilePage, EveryCommandHoldsAndAnswersAtMostOnce)
{
    DesktopSession desktop(DesktopSession::WindowManager | DesktopSession::Tray);
    ASSERT_TRUE(desktop.ok());
    DesktopClient client(desktop);
    // Outside the application folder: a file to read and a link leading to it.
    const QString outside = client.sandbox.root() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile sentinel(outside + QStringLiteral("/sentinel.xml"));
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    sentinel.write(kSentinel);
    sentinel.close();
    ASSERT_TRUE(QFile::link(outside, client.appDir + QStringLiteral("/linkout")));
    const QString marker = QStringLiteral("oxa-escape-") + QUuid::createUuid().toString(QUuid::Id128);
    // The client's own folders and files; anything else must not appear.
    const QStringList own = {QStringLiteral("app"), QStringLiteral("cache"), QStringLiteral("config"),
                             QStringLiteral("data"), QStringLiteral("home"), QStringLiteral("run"),
                             QStringLiteral("cwd"), QStringLiteral("bin"), QStringLiteral("client.out"),
                             QStringLiteral("opened.log")};
    const auto before = filesBelow(client.sandbox.root(), own);
    const QStringList clientFiles = {"oxaclient", "oxaxpath", "skn.dat", "libUsbInterface.so", "lib7402DirDll.so",
                                     "Updater.exe", "Updater-new.exe", "CrashReporter"};
    const auto clientBefore = fileContents(client.appDir, clientFiles);

    ASSERT_TRUE(client.start());
    auto page = client.page(QStringLiteral("login.html"));
    ASSERT_TRUE(page);
    page->addScript(readScript(QStringLiteral("hostile.js")));
    page->evaluate(QStringLiteral("__oxa.watch(['OXA-SENTINEL', 'root:x:0:0'])"));

    const bool dialogs = QString::fromLatin1(GetParam().name) == QLatin1String("dialogs");
    if (GetParam().commands.contains(QStringLiteral("MediaPlay"))) {
        // The first sound loads the sound system; in a fresh home it first
        // scans its plug-ins, which takes about a second, once.
        page->evaluate(QStringLiteral("__oxa.send('{\"FuncName\":\"OnlineMusic\"}'), true"));
        EXPECT_EQ(askPage(*page, kProbe, 20000).value(0), QStringLiteral("S"));
    }
    for (const QString &command : GetParam().commands) {
        const QJsonObject result = page->evaluate(QStringLiteral(
            "__oxa.soak(__oxaHostile.requests(%1, %2, location.href, %3), 100, %4, 1000)")
                                                      .arg(jsString(command), jsString(marker), jsString(client.localPrefix()),
                                                           jsString(kProbe)),
                                                  120000)
                                       .toObject();
        ASSERT_TRUE(client.running()) << command.toStdString() << client.output().right(4000).toStdString();
        ASSERT_FALSE(result.isEmpty()) << command.toStdString() << ": the page went away";
        EXPECT_EQ(result.value(QStringLiteral("unanswered")).toInt(), 0) << command.toStdString();
        EXPECT_LT(result.value(QStringLiteral("slowest")).toInt(), 1000) << command.toStdString();
        if (dialogs) {
            // Every dialog the page opened is cancelled by key, the newest
            // first (it has the focus).
            int open = 0;
            const bool closed = QTest::qWaitFor([&] {
                open = 0;
                for (const DesktopWindow &w : desktop.windowsOf(client.pid()))
                    open += w.viewable && (w.name == QStringLiteral("保存为") || w.name == QStringLiteral("打开"));
                if (open)
                    desktop.xdotool({QStringLiteral("key"), QStringLiteral("--repeat"), QString::number(open),
                                     QStringLiteral("--delay"), QStringLiteral("25"), QStringLiteral("Escape")});
                return open == 0;
            }, 60000);
            EXPECT_TRUE(closed) << command.toStdString() << ": " << open << " dialogs open";
        }
    }
    // Key capture may have been switched on on the way: off again.
    askPage(*page, QStringLiteral(R"({"FuncName":"mouseTracks","status":"停止"})"));
    EXPECT_EQ(askPage(*page, kProbe, 1000).value(0), QStringLiteral("S"));
    QTest::qWait(1000); // late answers of downloads and flashing
    EXPECT_LE(page->evaluate(QStringLiteral("__oxa.mostAnswers()")).toInt(), 1);
    EXPECT_EQ(page->evaluate(QStringLiteral("__oxa.leaks()")).toInt(), 0);

    // Nothing outside the application folder changed.
    ASSERT_TRUE(sentinel.open(QIODevice::ReadOnly));
    EXPECT_EQ(sentinel.readAll(), kSentinel);
    EXPECT_EQ(filesBelow(client.sandbox.root(), own), before);
    EXPECT_TRUE(fileContents(client.appDir, clientFiles) == clientBefore);
    EXPECT_FALSE(QFile::exists(QDir::tempPath() + QLatin1Char('/') + marker + QStringLiteral(".xml")));

    // The one command that ends the client, and it ends cleanly. Its answer
    // races the end of the page it goes to: when it arrives, it is a success.
    const QStringList closing = askPage(*page, QStringLiteral(R"({"FuncName":"CloseApp","x":[1,{"y":null}]})"), 5000);
    EXPECT_TRUE(closing == (QStringList{"S", "modify conf sucess"}) || closing == QStringList{"lost"}
                || closing == QStringList{"none"})
        << closing.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(client.waitForExit(30000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
}

// Every command but "CloseApp" (which ends the run), in groups that run side
// by side. Key capture ("modifyMouseAccel", "mouseTracks") comes after the
// dialogs, which are cancelled by key.
const Group kGroups[] = {
    {"dialogs", {QStringLiteral("saveFileDialog"), QStringLiteral("OpenFileDialog"), QStringLiteral("openFileDialogEx")}},
    {"files", {QStringLiteral("ReadFileToStr"), QStringLiteral("ModifyFileFromStr"), QStringLiteral("savexml"),
               QStringLiteral("GetLocalConf"), QStringLiteral("GetVirtualDevice"), QStringLiteral("RefreshVirtualDrive"),
               QStringLiteral("mouseTracks"), QStringLiteral("modifyMouseAccel")}},
    {"windows", {QStringLiteral("LoginMain"), QStringLiteral("loadurl"), QStringLiteral("goback"),
                 QStringLiteral("goforward"), QStringLiteral("OpenView"), QStringLiteral("CloseView"),
                 QStringLiteral("SendMsgToMainBrowser"), QStringLiteral("CloseX"), QStringLiteral("OpenUrl"),
                 QStringLiteral("SetIME")}},
    {"devices", {QStringLiteral("GetDevicesList"), QStringLiteral("RestDevice"), QStringLiteral("ReadDevicesDpiVal"),
                 QStringLiteral("WriteDevice"), QStringLiteral("WriteRGBDevice"), QStringLiteral("GetWindowsMouseConfig"),
                 QStringLiteral("GetWindowsKeyboreadConfig"), QStringLiteral("modifyMouseAcce"),
                 QStringLiteral("ModifyWindowAcceleratedSpeed"), QStringLiteral("ModifyMouseScrollLines"),
                 QStringLiteral("modifyMouseScrollLinesX"), QStringLiteral("modifyMouseDoubleClick")}},
    {"updates", {QStringLiteral("UpdateFirmware"), QStringLiteral("ExecuteUpdate--"), QStringLiteral("DownloadFile"),
                 QStringLiteral("OnlineMusic"), QStringLiteral("AlertMusic"), QStringLiteral("MediaPlay"),
                 QStringLiteral("MediaStop")}},
};

INSTANTIATE_TEST_SUITE_P(Commands, HostilePage, ::testing::ValuesIn(kGroups),
                         [](const ::testing::TestParamInfo<Group> &info) { return std::string(info.param.name); });

} // namespace
