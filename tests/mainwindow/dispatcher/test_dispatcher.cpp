// Page requests through the main window's dispatcher, with a recording
// stand-in for the browser and answers recorded by a fake handle.
#include "core/appglobals.h"
#include "fakeanswer.h"
#include "fakewindowbrowser.h"
#include "filedialogscript.h"
#include "mainwindow/popwidget.h"
#include "mainwindow/window.h"
#include "mainwindow/windowbrowser.h"
#include "mainwindow/xpathevaluator.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives the main window with the same JSON texts a page would send and checks what comes back. A
// request goes through send into the window's onJsMessage; the answers collect in a fake handle,
// while effects on the browser (loads, messages, listener changes) are read from the FakeBrowser
// the window owns. Other checks look at the window's geometry, its pop-ups, and files under a
// temporary folder that serves as the application folder. The fixture is built anew for each test,
// but requests within one test share a window, so their order matters.
class DispatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The folder prefix is set before the window is built, with its closing slash, so that
        // relative names in requests resolve inside the temporary folder.
        setAppDirPrefix(dir.path() + QLatin1Char('/'));
        XPathEvaluator::setProgram(QStringLiteral(OXA_APP_DIR "/oxaxpath"));
        auto fake = std::make_unique<FakeBrowser>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
        browser = fake.get();
        window = std::make_unique<Window>(std::move(fake));
        window->resize(600, 400);
        window->createWinId();
        window->setupFrameless();
    }
    void TearDown() override
    {
        // The window goes first, while the prefix still names the folder it was built with. From
        // here on browser points at nothing.
        window.reset();
        setAppDirPrefix(QString());
        XPathEvaluator::setProgram(QString());
    }

    // waitFor: how many answers to wait for (those that come later).
    QList<RecordedAnswer> send(const QString &text, int waitFor = 0)
    {
        // With waitFor at 0 the event loop is not run, so the result holds only what was answered
        // before onJsMessage returned. Otherwise the loop runs until enough answers are in or ten
        // seconds have passed; a timeout is not reported here but shows as a wrong count in the
        // caller.
        auto answer = makeFakeAnswer();
        window->onJsMessage(text, answer);
        if (waitFor)
            (void)QTest::qWaitFor([&] { return answer->answers.size() >= waitFor; }, 10000);
        return answer->answers;
    }

    QTemporaryDir dir;
    FakeBrowser *browser = nullptr;
    std::unique_ptr<Window> window;
};

TEST_F(DispatcherTest, AnswersAsEachCommandDoes)
{
    // The folder must exist before the rows that write and read cfg/p.xml.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cfg"));
    // A null text means that the wording is not compared, as for the broken Xpath; with count 0
    // neither ok nor text is looked at. The rows build on each other: the first savexml gets no
    // answer because no file has been touched, ModifyFileFromStr then brings in cfg/p.xml,
    // ReadFileToStr finds its b element, and the second savexml is answered. New rows must not
    // disturb that order, nor the browser counts checked after the loop.
    const struct { const char *request; int count; bool ok; const char *text; } cases[] = {
        // Not commands: never answered.
        {"not json", 0, false, ""},
        {"[1,2]", 0, false, ""},
        {R"({"Name":"x"})", 0, false, ""},
        {R"({"FuncName":"NoSuchCommand"})", 0, false, ""},
        {R"({"FuncName":"GOBACK"})", 0, false, ""},
        // Window and view commands.
        {R"({"FuncName":"goback"})", 1, true, "goback"},
        {R"({"FuncName":"goforward"})", 1, true, "goforward"},
        {R"({"FuncName":"SetIME"})", 1, true, "SetIME success!"},
        {R"({"FuncName":"SendMsgToMainBrowser","url":"p.html"})", 0, false, ""},
        {R"({"FuncName":"SendMsgToMainBrowser","url":"p.html","msg":"hi"})", 1, true, "SendMsgToMainBrowser success"},
        {R"({"FuncName":"LoginMain","Url":"","width":"1","height":"1"})", 0, false, ""},
        {R"({"FuncName":"OpenView","Url":"x"})", 0, false, ""},
        {R"({"FuncName":"loadurl"})", 0, false, ""},
        {R"({"FuncName":"loadurl","url":"/pages/a.html"})", 0, false, ""},
        {R"({"FuncName":"loadurl","url":"/pages/b.html?tab=2#keys"})", 0, false, ""},
        // Refused without an answer: loadurl never answers.
        {R"({"FuncName":"loadurl","url":"/../../etc/passwd"})", 0, false, ""},
        {R"({"FuncName":"loadurl","url":"/%2e%2e/%2e%2e/etc/passwd"})", 0, false, ""},
        {R"({"FuncName":"CloseView"})", 0, false, ""},
        // File commands.
        {R"({"FuncName":"savexml"})", 0, false, ""},
        {R"({"FuncName":"ModifyFileFromStr","FilePath":"cfg/p.xml","ContentStr":"<a><b/></a>"})", 1, true, "ModifyFileFromStr success"},
        {R"({"FuncName":"ReadFileToStr","FilePath":"cfg/p.xml","Xpath":"/a/b"})", 1, true, "<b />\n"},
        {R"({"FuncName":"ReadFileToStr","FilePath":"cfg/p.xml","Xpath":"/a/["})", 1, false, nullptr},
        {R"({"FuncName":"savexml"})", 1, true, "save xml success"},
        {R"({"FuncName":"GetLocalConf","Name":"Nothing"})", 1, true, ""},
        // Without the application's device handler no setting can change.
        {R"({"FuncName":"modifyMouseDoubleClick","Num":"3"})", 1, false, "modifyMouseDoubleClick failed"},
        {R"({"FuncName":"modifyMouseDoubleClick"})", 0, false, ""},
        // Input commands; no virtual drive runs here.
        {R"({"FuncName":"RefreshVirtualDrive"})", 0, false, ""},
        {R"({"FuncName":"RefreshVirtualDrive","VirtualStr":"<map/>"})", 1, false, "RefreshVirtualDrive failed!"},
        {R"({"FuncName":"mouseTracks"})", 0, false, ""},
        {R"({"FuncName":"mouseTracks","status":"开始"})", 1, true, "mouseTracks success"},
        {R"({"FuncName":"mouseTracks","status":"开始"})", 1, true, "mouseTracks success"},
        {R"({"FuncName":"mouseTracks","status":"停止"})", 1, true, ""},
        {R"({"FuncName":"mouseTracks","status":"other"})", 0, false, ""},
        {R"({"FuncName":"modifyMouseAccel"})", 0, false, ""},
        {R"({"FuncName":"mouseTracks","status":"停止"})", 1, true, ""},
        {R"({"FuncName":"DownloadFile","downloadUrl":"http://h/x.pkg"})", 0, false, ""},
        {R"({"FuncName":"MediaStop"})", 0, false, ""},
    };
    for (const auto &c : cases) {
        const QList<RecordedAnswer> answers = send(QString::fromUtf8(c.request), c.count);
        // An assertion, not an expectation, because answers[0] is read below and must exist.
        ASSERT_EQ(answers.size(), c.count) << c.request;
        if (c.count) {
            EXPECT_EQ(answers[0].success, c.ok) << c.request;
            if (c.text) {
                EXPECT_EQ(answers[0].text, QString::fromUtf8(c.text)) << c.request;
            }
            if (!c.ok) {
                EXPECT_EQ(answers[0].code, 0) << c.request;
            }
        }
    }
    // One step back although two rows resemble the command: GOBACK in capitals must not have
    // reached the browser.
    EXPECT_EQ(browser->backs, 1);
    EXPECT_EQ(browser->forwards, 1);
    // One entry only: the request without a msg was dropped before it reached the browser.
    EXPECT_EQ(browser->messages, QStringList{"p.html|hi"});
    // Of the five loadurl rows two load something. The one without a url and the two that climb
    // out of the folder, plainly or with the dots written as %2e, must leave no trace here.
    ASSERT_EQ(browser->mainLoads.size(), 2);
    EXPECT_EQ(browser->mainLoads[0], QUrl::fromLocalFile(dir.path() + "/pages/a.html"));
    // toLocalFile gives the path alone, so the query and the fragment are checked separately. Were
    // the whole url taken as a file name, the question mark would end up in the path and both
    // would be empty.
    EXPECT_EQ(browser->mainLoads[1].toLocalFile(), dir.path() + "/pages/b.html");
    EXPECT_EQ(browser->mainLoads[1].query(), QStringLiteral("tab=2"));
    EXPECT_EQ(browser->mainLoads[1].fragment(), QStringLiteral("keys"));
    // "CloseView" without a pop-up only gives the main view the requests back.
    EXPECT_EQ(browser->listener, window->mainView());
    EXPECT_TRUE(browser->removed.isEmpty());
}

TEST_F(DispatcherTest, VirtualDeviceTemplateIsAnsweredWhole)
{
    QFile file(QStringLiteral(":/drive/Virtual"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // No wait is given, so the template must be answered within the call itself.
    const QList<RecordedAnswer> answers = send(QStringLiteral(R"({"FuncName":"GetVirtualDevice"})"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].success);
    EXPECT_EQ(answers[0].text, QString::fromUtf8(file.readAll()));
}

TEST_F(DispatcherTest, MaximiseAndRestoreTheAskingWindow)
{
    window->setGeometry(50, 60, 600, 400);
    browser->handle = window->winId();
    EXPECT_TRUE(send(R"({"FuncName":"maxsizeWindow"})").isEmpty());
    // The geometry from before is kept aside when the window grows; restoring below relies on it.
    EXPECT_EQ(window->savedGeometry(), QRect(50, 60, 600, 400));
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    // The bare word, not JSON at all, is enough for a window operation.
    EXPECT_TRUE(send("restoreWindow").isEmpty());
    EXPECT_EQ(window->geometry(), QRect(50, 60, 600, 400));
}

TEST_F(DispatcherTest, ACommandMentioningAWindowOperationIsRunAsTheCommand)
{
    window->setGeometry(50, 60, 600, 400);
    // With the handle set, a mistaken maximise or restore would act on this window and show in its
    // geometry.
    browser->handle = window->winId();
    const auto answers = send(QStringLiteral(
        R"({"FuncName":"ModifyFileFromStr","FilePath":"note.xml","ContentStr":"<note>press restoreWindow to undo</note>"})"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].success);
    EXPECT_EQ(answers[0].text, QStringLiteral("ModifyFileFromStr success"));
    QFile file(dir.path() + "/note.xml");
    // The file is read straight after the answer, without a savexml, so ModifyFileFromStr must
    // have written it to disk by then.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("press restoreWindow to undo"));
    EXPECT_EQ(window->geometry(), QRect(50, 60, 600, 400));
    // The one answer shows that savexml itself ran: the earlier modification gives it something to
    // save, and the window operation named in its note is ignored.
    EXPECT_EQ(send(R"({"FuncName":"savexml","note":"maxsizeWindow"})").size(), 1);
    EXPECT_EQ(window->geometry(), QRect(50, 60, 600, 400));
}

// Page numbers far outside the desktop, or at the ends of 32 bits.
TEST_F(DispatcherTest, PageGivenSizesStayOnTheDesktop)
{
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // The pairs cover sizes too large, the lowest and highest 32-bit values, a number beyond 32
    // bits and text that is no number. Cut to 32 bits, 99999999999 would become 1215752191, and
    // subtracting -2147483648 from a screen width overflows an int.
    const char *sizes[][2] = {{"40000", "40000"}, {"-2147483648", "-2147483648"}, {"2147483647", "1"},
                              {"99999999999", "0"}, {"x", "-1"}};
    int n = 0;
    for (const auto &size : sizes) {
        // A fresh address each time, since an address that is already open would not get a second
        // pop-up with the new size.
        const QString url = QStringLiteral("http://h/local/p%1.html").arg(n++);
        EXPECT_TRUE(send(QStringLiteral(R"({"FuncName":"OpenView","Url":"%1","width":"%2","height":"%3"})")
                             .arg(url, size[0], size[1]))
                        .isEmpty());
        // Pop-ups are keyed by the address as the page gave it; value returns null for an unknown
        // key, hence the assertion before use.
        PopWidget *popup = window->popups().value(url);
        ASSERT_TRUE(popup) << size[0];
        EXPECT_LE(popup->width(), desktop.width()) << size[0];
        EXPECT_LE(popup->height(), desktop.height()) << size[1];
        EXPECT_GT(popup->width(), 0);
        EXPECT_GT(popup->height(), 0);
        // The view fills the pop-up, so limiting only the outer widget would not be enough.
        EXPECT_EQ(popup->view()->size(), popup->size());

        EXPECT_TRUE(send(QStringLiteral(R"({"FuncName":"LoginMain","Url":"http://h/local/m.html","width":"%1","height":"%2"})")
                             .arg(size[0], size[1]))
                        .isEmpty());
        EXPECT_LE(window->width(), desktop.width()) << size[0];
        EXPECT_LE(window->height(), desktop.height()) << size[1];
        // The size alone does not settle this: a position worked out from the raw numbers could
        // still put the top left corner off the desktop.
        EXPECT_TRUE(desktop.contains(window->pos())) << size[0] << " " << size[1];
        // The minimum follows the size on every LoginMain. The same window is used for all pairs,
        // so a minimum left over from a large request would hold up a later smaller one.
        EXPECT_EQ(window->minimumSize(), window->size());
    }
}

TEST_F(DispatcherTest, LoginMainCentresTheWindowOnTheScreen)
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Leaves 100 pixels across and 60 down, so equal margins are 50 and 30. On a 1920 by 1080
    // screen that is a window of 1820 by 1020 at (50, 30). The whole screen is the measure here,
    // not the available area.
    const QSize size(screen.width() - 100, screen.height() - 60);
    EXPECT_TRUE(send(QStringLiteral(R"({"FuncName":"LoginMain","Url":"http://h/local/m.html","width":"%1","height":"%2"})")
                         .arg(size.width())
                         .arg(size.height()))
                    .isEmpty());
    EXPECT_EQ(window->geometry(), QRect(QPoint(50, 30), size));
}

TEST_F(DispatcherTest, ViewsShowNoLocalFilesButThoseOfTheApplicationFolder)
{
    QTemporaryDir outside;
    // The page really exists outside the application folder, so a refusal cannot come from a
    // missing file.
    QFile page(outside.path() + "/page.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    const QString own = QUrl::fromLocalFile(dir.path() + "/help.html").toString();
    QFile ownPage(dir.path() + "/help.html");
    ASSERT_TRUE(ownPage.open(QIODevice::WriteOnly));
    ownPage.close();
    // A link inside the folder that leads out of it: the path looks like one of the application's
    // own until the link is resolved.
    ASSERT_TRUE(QFile::link(outside.path(), dir.path() + "/out"));

    // Counted beforehand, so that loads made while the window was set up do not matter.
    const int loads = browser->loads.size();
    // The list varies the spelling of the scheme, wraps it in view-source, leaves it out, climbs
    // with dots and goes through the link. The last two name the application's own page and are
    // refused all the same, for the view-source wrapper and for the foreign host.
    const QString refused[] = {"file:///etc/passwd", "FILE:///etc/passwd", "view-source:file:///etc/passwd", "/etc/passwd",
                               "../../etc/passwd", QUrl::fromLocalFile(page.fileName()).toString(),
                               QUrl::fromLocalFile(dir.path() + "/out/page.html").toString(),
                               QUrl::fromLocalFile(dir.path() + "/../page.html").toString(), "view-source:" + own,
                               "file://otherhost" + dir.path() + "/help.html"};
    for (const QString &url : refused) {
        send(QStringLiteral(R"({"FuncName":"OpenView","Url":"%1","width":"300","height":"200"})").arg(url));
        send(QStringLiteral(R"({"FuncName":"LoginMain","Url":"%1","width":"700","height":"500"})").arg(url));
    }
    // Checked after both commands have seen every address: a refused OpenView must not leave an
    // empty pop-up behind either.
    EXPECT_TRUE(window->popups().isEmpty());
    EXPECT_EQ(browser->loads.size(), loads);

    // A page of the application folder may be shown in either.
    send(QStringLiteral(R"({"FuncName":"OpenView","Url":"%1","width":"300","height":"200"})").arg(own));
    send(QStringLiteral(R"({"FuncName":"LoginMain","Url":"%1","width":"700","height":"500"})").arg(own));
    EXPECT_TRUE(window->popups().contains(own));
    // One load for the pop-up and one for the main view.
    EXPECT_EQ(browser->loads.size(), loads + 2);
}

TEST_F(DispatcherTest, DownloadsComeFromWebServersOnly)
{
    QTemporaryDir outside;
    // A readable file with content, so that a download that did accept the address would have
    // something to copy.
    QFile local(outside.path() + "/pkg.bin");
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("local file");
    local.close();
    const QString address = QUrl::fromLocalFile(local.fileName()).toString();
    // Besides the file address, these are another protocol, an address with no scheme, and the
    // file scheme in capitals, which a case-sensitive comparison would let through.
    for (const QString &url : {address, QStringLiteral("ftp://h/pkg.bin"), QStringLiteral("h/pkg.bin"),
                               QStringLiteral("FILE:///") + local.fileName()}) {
        auto answers = send(QStringLiteral(R"({"FuncName":"DownloadFile","downloadUrl":"%1","relativePath":"dl/"})").arg(url));
        ASSERT_EQ(answers.size(), 1) << url.toStdString();
        EXPECT_FALSE(answers[0].success);
        EXPECT_EQ(answers[0].text, QStringLiteral("download address is not http or https"));
        // UpdateFirmware takes an address too and must apply the same rule; only the failure is
        // checked, not its wording.
        answers = send(QStringLiteral(R"({"FuncName":"UpdateFirmware","downloadUrl":"%1"})").arg(url));
        ASSERT_EQ(answers.size(), 1) << url.toStdString();
        EXPECT_FALSE(answers[0].success);
    }
    EXPECT_TRUE(window->downloads().isEmpty());
    // Runs the event loop for a moment, so that a transfer started in spite of the refusal would
    // have time to leave its file.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(dir.path() + "/dl/pkg.bin"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/pkg.bin"));
}

TEST_F(DispatcherTest, TrayBringsBackAMinimisedOrHiddenWindow)
{
    window->show();
    // The third state needs both steps undone: showing a hidden window whose state is still
    // minimised would leave it minimised.
    const struct { const char *how; std::function<void()> put; } away[] = {
        {"minimised", [this] { window->showMinimized(); }},
        {"hidden", [this] { window->hide(); }},
        {"minimised and hidden", [this] { window->setWindowState(Qt::WindowMinimized); window->hide(); }},
    };
    for (const auto &a : away) {
        a.put();
        // Only a plain click brings the window back; the context and middle clicks must leave it
        // away.
        window->onSystemtrayActive(QSystemTrayIcon::Context);
        window->onSystemtrayActive(QSystemTrayIcon::MiddleClick);
        // Qt counts a minimised window as visible, so being away means hidden or minimised, and
        // both have to be asked.
        EXPECT_FALSE(window->isVisible() && !window->isMinimized()) << a.how;
        window->onSystemtrayActive(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(window->isVisible()) << a.how;
        EXPECT_FALSE(window->isMinimized()) << a.how;
        // The tray menu's open entry as well.
        a.put();
        // The window was sent away again just before, because the click had already restored it.
        window->onshowWidget();
        EXPECT_TRUE(window->isVisible()) << a.how;
        EXPECT_FALSE(window->isMinimized()) << a.how;
    }
}

TEST_F(DispatcherTest, OpenUrlHandsTheAddressToTheDesktop)
{
    UrlRecorder recorder;
    // All three schemes are caught, so whichever one the address is given, the recorder gets it
    // and no real browser is started.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    EXPECT_TRUE(send(R"({"FuncName":"OpenUrl"})").isEmpty());
    const auto answers = send(R"({"FuncName":"OpenUrl","url":"www.example.org/a b"})");
    // Unset before the first assertion: a failing one returns at once and would leave the handlers
    // pointing at a recorder that is gone.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].text, QStringLiteral("open successed"));
    ASSERT_EQ(recorder.urls.size(), 1);
    // The address came without a scheme and with a blank in it; http is put in front and the blank
    // is encoded as %20.
    EXPECT_EQ(recorder.urls[0], QUrl(QStringLiteral("http://www.example.org/a%20b")));
}

// The file dialogs, answered by a script: a path chosen or the dialog cancelled.
TEST_F(DispatcherTest, FileDialogsAnswerTheChosenPath)
{
    // An existing file to open, a new one to save as.
    const QString chosen = dir.path() + "/chosen.pfd";
    const QString saved = dir.path() + "/new.pfd";
    // A cancelled dialog is answered with a failure, except for openFileDialogEx, which then stays
    // silent.
    const struct { const char *command; QString choose; const char *title; int count; bool ok; QString text; } cases[] = {
        {"saveFileDialog", saved, "保存为", 1, true, saved},
        {"saveFileDialog", QString(), "保存为", 1, false, "doesn't select file"},
        {"OpenFileDialog", chosen, "打开", 1, true, chosen},
        {"OpenFileDialog", QString(), "打开", 1, false, "doesn't select file"},
        {"openFileDialogEx", chosen, "打开", 1, true, chosen},
        {"openFileDialogEx", QString(), "打开", 0, false, QString()},
    };
    // The file to open has to exist, whereas the name to save as is deliberately never created.
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const auto &c : cases) {
        // The script must be in place before the request, because the dialog opens and closes
        // within send. It lives for one round, so titles and filters do not carry over.
        FileDialogScript user(c.choose);
        const auto answers = send(QStringLiteral(R"({"FuncName":"%1"})").arg(c.command));
        EXPECT_EQ(user.title, QString::fromUtf8(c.title)) << c.command;
        ASSERT_EQ(answers.size(), c.count) << c.command << c.choose.toStdString();
        if (c.count) {
            EXPECT_EQ(answers[0].success, c.ok) << c.command;
            EXPECT_EQ(answers[0].text, c.text) << c.command;
        }
        if (QString::fromUtf8(c.command) == QLatin1String("saveFileDialog")) {
            EXPECT_EQ(user.filters, QStringList{QStringLiteral("pfd文件(*.pfd)")});
        }
    }
}

TEST_F(DispatcherTest, PopupViewsOpenOnceAndCloseTheCurrentOne)
{
    EXPECT_TRUE(send(R"({"FuncName":"OpenView","Url":"http://h/local/a.html","width":"300","height":"200"})").isEmpty());
    EXPECT_TRUE(send(R"({"FuncName":"OpenView","Url":"http://h/local/a.html","width":"300","height":"200"})").isEmpty());
    EXPECT_TRUE(send(R"({"FuncName":"OpenView","Url":"http://h/local/b.html","width":"320","height":"240"})").isEmpty());
    // Three requests but two pop-ups: the repeated address did not open another.
    const auto popups = window->popups();
    ASSERT_EQ(popups.size(), 2);
    PopWidget *b = popups.value("http://h/local/b.html");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), QSize(320, 240));
    // The pop-up opened last receives the requests, without any activation event.
    EXPECT_EQ(browser->listener, b->view());
    EXPECT_EQ(browser->pageName, QStringLiteral("http://h/local/b.html"));

    // Activating a pop-up makes it the current one and gives its view the
    // requests; activating the main window afterwards changes neither.
    PopWidget *a = popups.value("http://h/local/a.html");
    // sendEvent delivers at once and does not take ownership, so one event on the stack can serve
    // all the calls.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(a, &activate);
    EXPECT_EQ(window->currentPopup(), a);
    EXPECT_EQ(browser->listener, a->view());
    QCoreApplication::sendEvent(window.get(), &activate);
    EXPECT_EQ(window->currentPopup(), a);
    EXPECT_EQ(browser->listener, a->view());

    // Makes b the current one again, since CloseView carries no address and closes whichever
    // pop-up is current.
    QCoreApplication::sendEvent(b, &activate);
    EXPECT_EQ(window->currentPopup(), b);
    EXPECT_TRUE(send(R"({"FuncName":"CloseView"})").isEmpty());
    EXPECT_EQ(window->popups().keys(), QStringList{"http://h/local/a.html"});
    EXPECT_EQ(browser->removed, QStringList{"http://h/local/b.html"});
    // The requests go back to the main view and not to the remaining pop-up. No pop-up is current
    // any more, though a is still open, which is why the next CloseView changes nothing.
    EXPECT_EQ(browser->listener, window->mainView());
    EXPECT_EQ(window->currentPopup(), nullptr);
    // A second close has nothing left to close.
    EXPECT_TRUE(send(R"({"FuncName":"CloseView"})").isEmpty());
    EXPECT_EQ(window->popups().size(), 1);
}

TEST_F(DispatcherTest, LoginMainResizesAndShowsAfterASecond)
{
    EXPECT_TRUE(send(R"({"FuncName":"LoginMain","Url":"http://h/local/m.html","width":"700","height":"500"})").isEmpty());
    // The size is set and the page loaded at once; only the showing is delayed, so this must be
    // checked before the event loop runs.
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(700, 500));
    EXPECT_EQ(browser->startup, QStringLiteral("http://h/local/m.html"));
    ASSERT_FALSE(browser->loads.isEmpty());
    EXPECT_EQ(browser->loads.last(), QUrl("http://h/local/m.html"));
    // Three seconds leave room for the delay of one second on a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->isVisible(); }, 3000));
}

TEST_F(DispatcherTest, CloseXWithoutATrayMinimisesAndWritesTheFilesBack)
{
    // The built-in profile closes to the tray; there is none here.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Gives the window a file to write back on closing.
    EXPECT_EQ(send(R"({"FuncName":"ModifyFileFromStr","FilePath":"p.xml","ContentStr":"<p/>"})").size(), 1);
    window->show();
    const auto answers = send(R"({"FuncName":"CloseX"})");
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].text, QStringLiteral("modify conf sucess"));
    // Visible and minimised together: a hidden window could not be reached again without a tray.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
    // The same answer text as CloseApp gives, yet the program must not be on its way out.
    EXPECT_FALSE(appQuitting());
    EXPECT_TRUE(QFile::exists(dir.path() + "/p.xml"));
    window->onSystemtrayActive(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(DispatcherTest, CloseKeepsTheProcessAndDeviceChangesReachThePages)
{
    window->show();
    window->close();
    // Without a tray it is minimised, never hidden out of reach.
    EXPECT_TRUE(window->isMinimized());
    // The numbers are handed on unchanged and in order, even while the window is minimised.
    window->deviceChanged(2);
    window->deviceChanged(1);
    EXPECT_EQ(browser->changes, (QList<int>{2, 1}));
}

} // namespace
