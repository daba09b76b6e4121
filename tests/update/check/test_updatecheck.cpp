/*
 * Drives upgrade checks against a loopback HTTP server and examines what each answer leaves
 * behind: the check's state, the stored texts, the prepared silent upgrade, the log and the
 * arguments the updater was really started with. A test places an answer on the server, runs
 * checkOnce or an UpdateCheckRunner, and then reads the results through global functions. Those
 * results, the hooks, the folder prefix and the log file belong to the whole process, so the
 * fixture resets the first two and AppFolder sets the others. A modal dialog holds up the check
 * that opened it, so the action on it must be armed before the check begins.
 */
#include "core/appglobals.h"
#include "core/applog.h"
#include "update/updatecheck.h"
#include "update/updatecheckrunner.h"
#include "update/updatedlg.h"
#include "update/updatehooks.h"

#include "../loopbackserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace {

const QString kUpgradePath = QStringLiteral("/api/system/upgrade");

// Runs one check for device version fw and waits until its answer is handled.
int checkOnce(const QString &upgradeUrl, const QString &fw, const QString &version = QStringLiteral("1.0.3"))
{
    UpdateCheck check(nullptr);
    // The spy is attached before the check starts, so an answer handled early would still be
    // counted.
    QSignalSpy handled(&check, &UpdateCheck::handled);
    check.doCheckUpdate(version, fw, upgradeUrl);
    // Still -1 when the call returns: the answer is handled later, from the event loop. The same
    // -1 also remains afterwards when the answer's type is neither "0" nor "1", so the wait below
    // relies on the signal and not on the state.
    EXPECT_EQ(check.state(), -1);
    EXPECT_TRUE(handled.wait(10000));
    EXPECT_EQ(handled.count(), 1);
    return check.state();
}

// Both parts are pasted in as raw JSON, so a text needs its own quotes: answer("{}", "\"1\"")
// gives {"code":"1","ret":{}}, while the default code is the number 0.
QByteArray answer(const QByteArray &ret, const QByteArray &code = "0")
{
    return "{\"code\":" + code + ",\"ret\":" + ret + "}";
}

// Runs action on the next modal update dialog once it shows.
void onModalDialog(const std::function<void(updateDlg *)> &action)
{
    // The timer lives on the heap because it must outlast this function: it is armed before the
    // dialog exists and fires from the dialog's own event loop. It goes on polling until an
    // updateDlg is the active modal widget, so arm it just where a dialog is expected.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action]() {
        if (auto *dlg = qobject_cast<updateDlg *>(QApplication::activeModalWidget())) {
            // Stopped before the action runs, since a click may turn the event loop again and a
            // second tick would repeat the action. The deletion is deferred because this code runs
            // inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            action(dlg);
        }
    });
    poll->start();
}

// Clicks the button named objectName of the next modal dialog once it shows.
void clickInModalDialog(const QString &objectName)
{
    // The name is captured by value, as the click happens after this function has returned. The
    // button must exist in the dialog: the result of findChild is used unchecked.
    onModalDialog([objectName](updateDlg *dlg) { dlg->findChild<QPushButton *>(objectName)->click(); });
}

// The arguments the stand-in updater was started with.
QStringList waitForUpdaterArguments(const QString &folder)
{
    QFile file(folder + QStringLiteral("/updater-args"));
    // A start that does not happen within 10 seconds comes back as a marker text, so the caller's
    // comparison fails with a readable difference.
    if (!QTest::qWaitFor([&]() { return file.exists(); }, 10000))
        return {QStringLiteral("<not started>")};
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList args;
    // Every argument ends with a NUL, which keeps blanks inside an argument apart from the borders
    // between arguments. "--deployment=D x", NUL, "--version=F 9", NUL splits into three pieces,
    // the last of them empty.
    for (const QByteArray &a : file.readAll().split('\0'))
        args << QString::fromUtf8(a);
    args.removeLast(); // after the last terminator
    return args;
}

// An application folder holding the stand-in updater as "Updater.exe".
struct AppFolder
{
    AppFolder(bool withUpdater = true)
    {
        // The trailing slash belongs to the prefix: file names are appended to it directly, as in
        // "%1Updater.exe" in the expected log lines.
        setAppDirPrefix(dir.path() + QLatin1Char('/'));
        if (withUpdater) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(OXA_FIXTURES "/update/fake_updater.sh"), dir.path() + QStringLiteral("/Updater.exe")));
        }
        applog::setLogFile(dir.path() + QStringLiteral("/app.log"));
    }
    // The destructor's body runs before its members are destroyed, so logging leaves the file
    // before the temporary folder is removed.
    ~AppFolder() { applog::setLogFile(QString()); }
    // Reads the file anew at each call, so lines written since the last call are included. A log
    // that cannot be opened reads as empty text.
    QString log() const
    {
        QFile f(dir.path() + QStringLiteral("/app.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Removed with everything in it at the end of the scope, so an updater-args file from one test
    // cannot pass for a start in the next.
    QTemporaryDir dir;
};

// Every test starts as a fresh process would: no upgrade prepared, no texts,
// no hooks of a main window.
class FreshUpgradeState : public testing::Test
{
protected:
    void SetUp() override
    {
        resetUpgradeResults();
        updateHooks() = UpdateHooks();
    }
    // Clears the hooks even when a failed ASSERT leaves a test early. They may hold references to
    // that test's locals, which are gone by now.
    void TearDown() override { updateHooks() = UpdateHooks(); }
};

// The three empty classes give their tests separate suite names while sharing one setup.
class UpdateCheckTest : public FreshUpgradeState
{
};
class UpdateDialogTest : public FreshUpgradeState
{
};
class UpdateCheckRunnerTest : public FreshUpgradeState
{
};

} // namespace

TEST_F(UpdateCheckTest, QueryAddressAndSilentCommandLine)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    // Both answers in this test have type "1", the silent kind: the check ends in state 0 and
    // nothing starts until runUpdaterExe is called.
    server.putFile(QStringLiteral("answer.json"),
                   answer("{\"type\":\"1\",\"package\":\"http://dl.example/p 1.zip\",\"deployment\":\"-d --x\","
                          "\"description\":\"new\",\"cnumber\":\"V2\"}"));
    // A blank inside the package address makes it no address at all: refused.
    EXPECT_EQ(checkOnce(server.url(kUpgradePath), QStringLiteral("K 1&2")), 0);
    // State 0 also follows an accepted silent answer, so the refusal shows here instead: nothing
    // is prepared, and even the answer's description "new" was not stored.
    EXPECT_FALSE(runUpdaterAtExit());
    EXPECT_TRUE(updateDescription().isEmpty());

    server.putFile(QStringLiteral("answer.json"),
                   answer("{\"type\":\"1\",\"package\":\"http://dl.example/p.zip?a=1\",\"deployment\":\"-d --version=9\","
                          "\"description\":\"new\",\"cnumber\":\"V2\"}"));
    EXPECT_EQ(checkOnce(server.url(kUpgradePath), QStringLiteral("K 1&2")), 0);

    const QList<QJsonObject> requests = server.requests();
    // An ASSERT, because last() below needs a list that is not empty.
    ASSERT_EQ(requests.size(), 2);
    // The blank and the ampersand of "K 1&2" arrive as %20 and %26. Left as it is, the ampersand
    // would end the value at "K 1" and begin another parameter.
    EXPECT_EQ(requests.last().value(QStringLiteral("path")).toString(),
              kUpgradePath + QStringLiteral("?fwversion=K%201%262&noencrypt=1&version=1.0.3"));
    EXPECT_EQ(requests.last().value(QStringLiteral("agent")).toString(), QStringLiteral("Agent name goes here"));

    EXPECT_TRUE(runUpdaterAtExit());
    EXPECT_EQ(updateDescription(), QStringLiteral("new"));
    EXPECT_EQ(updateVersionText(), QStringLiteral("V2"));
    // This is the joined text, in which the borders between arguments are lost: split at its
    // blanks it would give seven pieces, among them a second "--version=". The list checked after
    // the launch has five.
    EXPECT_EQ(silentUpgradeArguments(),
              QStringLiteral("--update=TarvekCloudEngine --down=http://dl.example/p.zip?a=1 --deployment=-d --version=9 "
                             "--version=K 1&2 --SilentUpgrade"));

    // The launch at exit hands each piece over as one argument: the answer's
    // blanks and dashes cannot make options of their own.
    runUpdaterExe();
    EXPECT_EQ(waitForUpdaterArguments(app.dir.path()),
              (QStringList{QStringLiteral("--update=TarvekCloudEngine"), QStringLiteral("--down=http://dl.example/p.zip?a=1"),
                           QStringLiteral("--deployment=-d --version=9"), QStringLiteral("--version=K 1&2"),
                           QStringLiteral("--SilentUpgrade")}));
}

TEST_F(UpdateCheckTest, AnswerKinds)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    // The cases share one process state, so their order matters: the last two fields describe what
    // has built up by then, not what the case's own answer holds.
    struct Case {
        const char *name;
        QByteArray body;
        const char *status; // HTTP status, "" for 200
        int state;
        const char *description; // updateDescription afterwards
        const char *arguments;   // silentUpgradeArguments afterwards
    };
    // The first two answers store a description but prepare nothing. The third prepares deployment
    // "D" with "d3", and the failing or refused answers after it change neither. The "d8" answer
    // replaces the whole set, so its missing deployment becomes empty instead of staying "D". The
    // last body is padded with 1,048,576 blanks, which JSON permits after a value, so its size
    // alone is the reason it is ignored.
    const Case cases[] = {
        {"type as a number", answer("{\"type\":1,\"description\":\"d1\"}"), "", -1, "d1", ""},
        {"unknown type", answer("{\"type\":\"2\",\"description\":\"d2\"}"), "", -1, "d2", ""},
        {"code as text counts as 0", answer("{\"type\":\"1\",\"deployment\":\"D\",\"description\":\"d3\"}", "\"1\""), "", 0, "d3",
         "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"code 2", answer("{\"type\":\"1\",\"package\":\"http://x/y\",\"description\":\"d4\"}", "2"), "", 0, "d3",
         "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"array", "[1,2]", "", 0, "d3", "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"plain text", "no json", "", 0, "d3", "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"server error", answer("{\"type\":\"1\",\"description\":\"d5\"}"), "500", 0, "d3",
         "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"control character", answer("{\"type\":\"1\",\"deployment\":\"a\\nb\",\"description\":\"d6\"}"), "", 0, "d3",
         "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"not an http address", answer("{\"type\":\"1\",\"package\":\"file:///etc/passwd\",\"description\":\"d7\"}"), "", 0, "d3",
         "--update=TarvekCloudEngine --down= --deployment=D --version=F --SilentUpgrade"},
        {"second silent answer replaces", answer("{\"type\":\"1\",\"package\":\"https://h/p\",\"description\":\"d8\"}"), "", 0, "d8",
         "--update=TarvekCloudEngine --down=https://h/p --deployment= --version=F --SilentUpgrade"},
        // The answer is a small object: one above 1 MiB is not read, whatever it holds.
        {"answer above 1 MiB", answer("{\"type\":\"1\",\"package\":\"https://h/big\",\"description\":\"d9\"}") + QByteArray(1 << 20, ' '),
         "", 0, "d8", "--update=TarvekCloudEngine --down=https://h/p --deployment= --version=F --SilentUpgrade"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.putFile(QStringLiteral("answer.json"), c.body);
        // The status file stays on the server between cases. Unless it is removed, every case
        // after "server error" would be answered with 500 as well.
        if (*c.status)
            server.putFile(QStringLiteral("answer.status"), c.status);
        else
            server.removeFile(QStringLiteral("answer.status"));
        EXPECT_EQ(checkOnce(server.url(kUpgradePath), QStringLiteral("F")), c.state);
        EXPECT_EQ(updateDescription(), QString::fromLatin1(c.description));
        EXPECT_EQ(silentUpgradeArguments(), QString::fromLatin1(c.arguments));
    }
    // The upgrade prepared by the "d8" answer is still pending after the oversized one.
    EXPECT_TRUE(runUpdaterAtExit());
}

TEST_F(UpdateCheckTest, ConnectionRefused)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Listening without a port makes the system choose a free one. It has to be read before
    // close(), after which the server reports 0; closing then leaves a port where nobody listens.
    const quint16 port = closed.serverPort();
    closed.close();
    // A connection that fails still ends in the handled signal, with state 0 and nothing prepared,
    // so whoever waits for the check is not left hanging.
    EXPECT_EQ(checkOnce(QStringLiteral("http://127.0.0.1:%1/api/system/upgrade").arg(port), QStringLiteral("F")), 0);
    EXPECT_FALSE(runUpdaterAtExit());
}

TEST_F(UpdateCheckTest, InteractiveDialogLaterAndStart)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    QWidget main;
    // An 801 by 601 rectangle has its centre at exactly (400, 300). With integer halves of the
    // dialog's size, 187 and 152, the expected position is 100 + 400 - 187 = 313 and 80 + 300 -
    // 152 = 228.
    main.setGeometry(100, 80, 801, 601);
    int closes = 0;
    updateHooks().mainWidget = [&main]() { return &main; };
    updateHooks().closeApplication = [&closes]() { ++closes; };
    server.putFile(QStringLiteral("answer.json"),
                   answer("{\"type\":\"0\",\"package\":\"http://h/p.zip\",\"deployment\":\"D x\","
                          "\"description\":\"one\\ntwo\\nthree\",\"cnumber\":\"V3.1\"}"));

    // "下次提醒": the dialog closes, nothing starts.
    QPoint shownAt;
    QString label;
    QList<int> margins;
    // The values are collected while the dialog is up and compared after the check has returned.
    // Capturing locals by reference works because checkOnce waits until the dialog has been dealt
    // with.
    onModalDialog([&](updateDlg *dlg) {
        shownAt = dlg->pos();
        label = dlg->findChild<QLabel *>(QStringLiteral("lb_text"))->text();
        QTextDocument *doc = dlg->findChild<QTextEdit *>(QStringLiteral("textEdit"))->document();
        // Each line of "one\ntwo\nthree" is a text block of its own, hence three margins.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            margins << int(b.blockFormat().bottomMargin());
        // The click comes last, since it closes the dialog whose widgets are read above.
        dlg->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    });
    // State 1 says that the dialog was shown, not what was chosen: the check below that starts the
    // updater ends in 1 too.
    EXPECT_EQ(checkOnce(server.url(kUpgradePath), QStringLiteral("F 9")), 1);
    EXPECT_EQ(label, QStringLiteral("V3.1"));
    EXPECT_EQ(margins, (QList<int>{10, 10, 10}));
    // Centre of the main window: its position plus the midpoint of its rectangle.
    EXPECT_EQ(shownAt, QPoint(100 + 400 - 375 / 2, 80 + 300 - 304 / 2));
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(QFile::exists(app.dir.path() + QStringLiteral("/updater-args")));

    // "开始升级": the updater starts with one argument per piece, the
    // application closes through the hook.
    clickInModalDialog(QStringLiteral("uninstallButton"));
    EXPECT_EQ(checkOnce(server.url(kUpgradePath), QStringLiteral("F 9")), 1);
    EXPECT_EQ(closes, 1);
    // A start from the dialog passes four arguments; "--SilentUpgrade" belongs to the launch at
    // exit alone.
    EXPECT_EQ(waitForUpdaterArguments(app.dir.path()),
              (QStringList{QStringLiteral("--update=TarvekCloudEngine"), QStringLiteral("--down=http://h/p.zip"),
                           QStringLiteral("--deployment=D x"), QStringLiteral("--version=F 9")}));
    EXPECT_TRUE(app.log().contains(QStringLiteral("Application Info: executing %1Updater.exe --update=TarvekCloudEngine "
                                                  "--down=http://h/p.zip --deployment=D x --version=F 9")
                                       .arg(appDirPrefix())))
        << app.log().toStdString();
    // A type "0" answer prepares nothing for the exit, even after its updater was started.
    EXPECT_FALSE(runUpdaterAtExit());
    // The hooks refer to main and closes, which are destroyed when this body ends, before TearDown
    // runs.
    updateHooks() = UpdateHooks();
}

// An updater that cannot be started: the log says what failed, and the
// application closes all the same.
TEST_F(UpdateDialogTest, UpdaterThatCannotStartIsLoggedAndStillCloses)
{
    // Each case makes exec fail in its own way: no file, a script without the execute bit, and an
    // executable text without a "#!" line. The last must be reported as an error, not passed to a
    // shell.
    const struct {
        const char *name;
        QByteArray content; // empty: no updater at all
        QFile::Permissions mode;
        const char *result;
    } cases[] = {
        {"missing", QByteArray(), {}, "0 (execve: No such file or directory)"},
        {"not executable", "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner, "0 (execve: Permission denied)"},
        {"not a program", "no program here\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner,
         "0 (execve: Exec format error)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppFolder app(false);
        if (!c.content.isEmpty()) {
            QFile f(app.dir.path() + QStringLiteral("/Updater.exe"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
            // Closed before the launch: this writes out the content, and Linux refuses to execute
            // a file that is still open for writing with a different error from the one expected.
            f.close();
            ASSERT_TRUE(f.setPermissions(c.mode));
        }
        int closes = 0;
        updateHooks().closeApplication = [&closes]() { ++closes; };
        updateDlg dlg;
        // The package is left out on purpose: a missing value becomes an empty "--down=" and does
        // not stop the launch.
        dlg.setUpdateInfo(QJsonObject{{QStringLiteral("deployment"), QStringLiteral("D")}}, QStringLiteral("F"));
        dlg.ExecUpdater();
        // Checked without waiting: both the failed start and the closing are complete when
        // ExecUpdater returns.
        EXPECT_EQ(closes, 1);
        const QString log = app.log();
        EXPECT_TRUE(log.contains(QStringLiteral("--down= --deployment=D --version=F"))) << log.toStdString();
        // The single prefix argument fills both places marked %1, the program's path and the
        // working directory.
        EXPECT_TRUE(log.contains(QStringLiteral("Application Error: failed to execute %1Updater.exe, working directory: '%1', result: %2\n")
                                     .arg(appDirPrefix(), QLatin1String(c.result))))
            << log.toStdString();
        // The hook refers to this round's closes, which ends with the loop body.
        updateHooks() = UpdateHooks();
    }
}

TEST_F(UpdateDialogTest, UnfitValueStartsNothing)
{
    AppFolder app;
    updateHooks().closeApplication = []() {};
    updateDlg dlg;
    // The value looks like an option and is no http address, so the whole launch is refused, not
    // just this argument.
    dlg.setUpdateInfo(QJsonObject{{QStringLiteral("package"), QStringLiteral("--down=x")}}, QStringLiteral("F"));
    dlg.ExecUpdater();
    EXPECT_TRUE(app.log().contains(QStringLiteral("Application Error: refused to execute"))) << app.log().toStdString();
    // A started process writes its file a little later, so its absence means something only after
    // a wait. The wait is expected to time out.
    EXPECT_FALSE(QTest::qWaitFor([&]() { return QFile::exists(app.dir.path() + QStringLiteral("/updater-args")); }, 300));
    updateHooks() = UpdateHooks();
}

// The server's texts are shown as they are: markup in them is text, not
// formatting.
TEST_F(UpdateDialogTest, ServerTextsShowAsPlainText)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    const QString version = QStringLiteral("<span style='color:red;font-size:28px'>V9</span>");
    const QString description = QStringLiteral("<b style='color:red'>big</b>");
    // Type "2" stores the texts without opening a dialog, so the test can create one itself and
    // keep it open for inspection.
    QJsonObject ret{{QStringLiteral("type"), QStringLiteral("2")},
                    {QStringLiteral("cnumber"), version},
                    {QStringLiteral("description"), description}};
    // Built through QJsonDocument so that any character of the markup that needs escaping in JSON
    // is escaped.
    server.putFile(QStringLiteral("answer.json"), answer(QJsonDocument(ret).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(checkOnce(server.url(kUpgradePath), QStringLiteral("F")), -1);
    ASSERT_EQ(updateVersionText(), version);

    // No setUpdateInfo call is needed: the dialog takes its texts from those stored by the check.
    updateDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto *label = dlg.findChild<QLabel *>(QStringLiteral("lb_text"));
    auto *text = dlg.findChild<QTextEdit *>(QStringLiteral("textEdit"));
    // Had the text been read as HTML, the plain text would be "big" without its tags.
    EXPECT_EQ(text->toPlainText(), description);
    for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(text)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QImage shown = w->grab().toImage();
        int red = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                // Counts clearly red pixels: (255, 0, 0) passes, while black, white and any grey
                // do not, because their three channels are equal.
                const QColor c = shown.pixelColor(x, y);
                red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        EXPECT_EQ(red, 0) << "markup of the answer was rendered";
    }
}

TEST_F(UpdateDialogTest, BackgroundDragsButtonsDoNot)
{
    updateDlg dlg;
    dlg.move(200, 200);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Read after the window is exposed, since the window system may have placed it somewhere other
    // than (200, 200).
    const QPoint start = dlg.pos();
    // Free background of the dialog (above the page).
    QTest::mousePress(&dlg, Qt::LeftButton, Qt::NoModifier, QPoint(100, 20));
    // Built by hand so that the move carries the left button as held. The global position is
    // computed before the dialog moves; from the press at (100, 20) to (130, 45) the distance is
    // (30, 25), the shift expected below.
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 45), dlg.mapToGlobal(QPoint(130, 45)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &move);
    QTest::mouseRelease(&dlg, Qt::LeftButton, Qt::NoModifier, QPoint(130, 45));
    EXPECT_EQ(dlg.pos(), start + QPoint(30, 25));

    // A press on a button is the button's.
    auto *later = dlg.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    // Attached before the click; exactly one rejection shows that the press reached the button.
    QSignalSpy rejected(&dlg, &QDialog::rejected);
    QTest::mouseClick(later, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
}

TEST_F(UpdateCheckRunnerTest, ChecksOneAfterAnotherInRecordOrder)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("answer-A.json"),
                   answer("{\"type\":\"1\",\"package\":\"http://h/a.zip\",\"deployment\":\"DA\",\"description\":\"a\"}"));
    // The delay is in seconds. It makes A's answer late enough for the request times to show
    // whether B was asked too early.
    server.putFile(QStringLiteral("answer-A.delay"), "0.3");
    server.putFile(QStringLiteral("answer-B.json"), answer("{\"type\":\"5\",\"description\":\"b\"}"));
    // Code 2 makes this answer count for nothing, so its silent package must not replace A's.
    server.putFile(QStringLiteral("answer-C.json"), answer("{\"type\":\"1\",\"package\":\"http://h/c.zip\"}", "2"));

    UpdateCheckRunner runner(nullptr);
    QSignalSpy finished(&runner, &UpdateCheckRunner::finished);
    runner.start(QStringLiteral("1.0"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, server.url(kUpgradePath));
    EXPECT_TRUE(runner.isRunning());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(runner.isRunning());

    const QList<QJsonObject> requests = server.requests();
    // The requests are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(requests.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(requests[i].value(QStringLiteral("path")).toString().contains(QStringLiteral("fwversion=") + QChar('A' + i)));
    // B was asked only after A's slow answer had come and been handled.
    EXPECT_GE(requests[1].value(QStringLiteral("time")).toDouble() - requests[0].value(QStringLiteral("time")).toDouble(), 0.3);
    // A's answer was handled (its silent upgrade stands); B's and C's too.
    EXPECT_EQ(silentUpgradeArguments(),
              QStringLiteral("--update=TarvekCloudEngine --down=http://h/a.zip --deployment=DA --version=A --SilentUpgrade"));
    // B's type "5" replaces the description but leaves A's prepared upgrade alone, and C changes
    // neither.
    EXPECT_EQ(updateDescription(), QStringLiteral("b"));
    // The runner keeps its last check after finishing. State 0 identifies it as C's, since B's
    // type would have left -1.
    ASSERT_NE(runner.currentCheck(), nullptr);
    EXPECT_EQ(runner.currentCheck()->state(), 0);
}

// A server that sends the head of its answer and then a byte a second holds
// no check for good: past the time limit the check is given up, with a line
// in the log, and the next device is asked. The GUI thread goes on meanwhile.
TEST_F(UpdateCheckRunnerTest, ASlowAnswerIsGivenUpAndTheNextDeviceAsked)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("answer-A.json"), answer("{\"type\":\"1\",\"package\":\"http://h/a.zip\"}"));
    server.putFile(QStringLiteral("answer-A.drip"), "1");
    server.putFile(QStringLiteral("answer-B.json"), answer("{\"type\":\"5\",\"description\":\"b\"}"));
    // The limit applies to the whole process and is shortened for this test alone.
    UpdateCheck::setTimeLimitMs(1500);

    // The longest the GUI thread's event loop goes without turning.
    qint64 longestPause = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(10);
    // restart() returns the milliseconds since the previous tick and begins the next measurement,
    // so the largest value is the longest gap. A thread blocked for a second would show as about
    // 1000 instead of about 10.
    QObject::connect(&tick, &QTimer::timeout, [&] { longestPause = qMax(longestPause, sinceTick.restart()); });
    // The clock must run before the first tick, which reads it.
    sinceTick.start();
    tick.start();

    UpdateCheckRunner runner(nullptr);
    QSignalSpy finished(&runner, &UpdateCheckRunner::finished);
    runner.start(QStringLiteral("1.0"), {QStringLiteral("A"), QStringLiteral("B")}, server.url(kUpgradePath));
    // Kept in a variable so that the timer is stopped and the limit restored before an ASSERT can
    // leave the test.
    const bool ended = finished.wait(20000);
    tick.stop();
    UpdateCheck::setTimeLimitMs(UpdateCheck::kDefaultTimeLimitMs);
    ASSERT_TRUE(ended) << "the second device was never asked";

    const QList<QJsonObject> requests = server.asks();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[1].value(QStringLiteral("path")).toString().contains(QStringLiteral("fwversion=B")));
    const double waited = requests[1].value(QStringLiteral("time")).toDouble() - requests[0].value(QStringLiteral("time")).toDouble();
    // Slightly below the limit of 1.5 seconds, because the times are those of the requests at the
    // server, not of the check's own clock.
    EXPECT_GE(waited, 1.4);
    EXPECT_LT(waited, 10);
    // A's answer never counted, B's did.
    EXPECT_FALSE(runUpdaterAtExit());
    EXPECT_EQ(updateDescription(), QStringLiteral("b"));
    EXPECT_TRUE(app.log().contains(QStringLiteral("Update Error: upgrade query for device version A given up: "
                                                  "no whole answer within 1500 ms")))
        << app.log().toStdString();
    // Waiting for A on the GUI thread would have blocked it for about 1500 ms, three times what is
    // allowed here.
    EXPECT_LT(longestPause, 500);
}

TEST_F(UpdateCheckRunnerTest, StopsAfterTheDialog)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    AppFolder app;
    server.putFile(QStringLiteral("answer-A.json"), answer("{\"type\":\"0\",\"package\":\"http://h/a.zip\"}"));
    // If B were asked, this silent answer would prepare an upgrade, which the last check of the
    // test would notice.
    server.putFile(QStringLiteral("answer-B.json"), answer("{\"type\":\"1\",\"package\":\"http://h/b.zip\"}"));

    UpdateCheckRunner runner(nullptr);
    QSignalSpy finished(&runner, &UpdateCheckRunner::finished);
    // Armed before the start, because the dialog opens while the test is waiting for the finished
    // signal.
    clickInModalDialog(QStringLiteral("btn_closeSetuper"));
    runner.start(QStringLiteral("1.0"), {QStringLiteral("A"), QStringLiteral("B")}, server.url(kUpgradePath));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(server.requests().size(), 1);
    // The current check is still A's: a dialog that was shown ends the run, even when it was just
    // closed.
    EXPECT_EQ(runner.currentCheck()->state(), 1);
    EXPECT_FALSE(runUpdaterAtExit());
}

TEST_F(UpdateCheckRunnerTest, NoDevicesFinishesAtOnce)
{
    UpdateCheckRunner runner(nullptr);
    QSignalSpy finished(&runner, &UpdateCheckRunner::finished);
    runner.start(QStringLiteral("1.0"), {}, QStringLiteral("http://127.0.0.1:1/"));
    // Counted directly, not waited for: the signal is sent inside start(), and a wait begun
    // afterwards would time out.
    EXPECT_EQ(finished.count(), 1);
    // With no device there is no check to create, so callers must expect a null pointer here.
    EXPECT_EQ(runner.currentCheck(), nullptr);
}
