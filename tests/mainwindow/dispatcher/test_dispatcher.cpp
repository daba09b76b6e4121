// Page requests through the main window's dispatcher, with a recording
// stand-in for the browser and answers recorded by a fake handle.
#include "core/appglobals.h"
#include "fakeanswer.h"
#include "fakewindowbrowser.h"
#include "mainwindow/popwidget.h"
#include "mainwindow/window.h"
#include "mainwindow/windowbrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class DispatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setAppDirPrefix(dir.path() + QLatin1Char('/'));
        auto fake = std::make_unique<FakeBrowser>();
        browser = fake.get();
        window = std::make_unique<Window>(std::move(fake));
        window->resize(600, 400);
        window->createWinId();
    }
    void TearDown() override
    {
        window.reset();
        setAppDirPrefix(QString());
    }

    QList<RecordedAnswer> send(const QString &text)
    {
        auto answer = makeFakeAnswer();
        window->onJsMessage(text, answer);
        return answer->answers;
    }

    QTemporaryDir dir;
    FakeBrowser *browser = nullptr;
    std::unique_ptr<Window> window;
};

TEST_F(DispatcherTest, AnswersAsEachCommandDoes)
{
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/cfg"));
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
        const QList<RecordedAnswer> answers = send(QString::fromUtf8(c.request));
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
    EXPECT_EQ(browser->backs, 1);
    EXPECT_EQ(browser->forwards, 1);
    EXPECT_EQ(browser->messages, QStringList{"p.html|hi"});
    ASSERT_EQ(browser->mainLoads.size(), 2);
    EXPECT_EQ(browser->mainLoads[0], QUrl::fromLocalFile(dir.path() + "/pages/a.html"));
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
    const QList<RecordedAnswer> answers = send(QStringLiteral(R"({"FuncName":"GetVirtualDevice"})"));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].success);
    EXPECT_EQ(answers[0].text, QString::fromUtf8(file.readAll()));
}

TEST_F(DispatcherTest, MaximiseAndRestoreTheAskingWindow)
{
    window->setGeometry(50, 60, 600, 400);
    browser->handle = window->winId();
    EXPECT_TRUE(send(R"({"FuncName":"savexml","note":"maxsizeWindow"})").isEmpty());
    EXPECT_EQ(window->savedGeometry(), QRect(50, 60, 600, 400));
    EXPECT_EQ(window->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_TRUE(send("restoreWindow").isEmpty());
    EXPECT_EQ(window->geometry(), QRect(50, 60, 600, 400));
}

TEST_F(DispatcherTest, PopupViewsOpenOnceAndCloseTheCurrentOne)
{
    EXPECT_TRUE(send(R"({"FuncName":"OpenView","Url":"http://h/local/a.html","width":"300","height":"200"})").isEmpty());
    EXPECT_TRUE(send(R"({"FuncName":"OpenView","Url":"http://h/local/a.html","width":"300","height":"200"})").isEmpty());
    EXPECT_TRUE(send(R"({"FuncName":"OpenView","Url":"http://h/local/b.html","width":"320","height":"240"})").isEmpty());
    const auto popups = window->popups();
    ASSERT_EQ(popups.size(), 2);
    PopWidget *b = popups.value("http://h/local/b.html");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), QSize(320, 240));
    EXPECT_EQ(browser->listener, b->view());
    EXPECT_EQ(browser->pageName, QStringLiteral("http://h/local/b.html"));

    // Activating a pop-up makes it the current one and gives its view the
    // requests; activating the main window afterwards changes neither.
    PopWidget *a = popups.value("http://h/local/a.html");
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(a, &activate);
    EXPECT_EQ(window->currentPopup(), a);
    EXPECT_EQ(browser->listener, a->view());
    QCoreApplication::sendEvent(window.get(), &activate);
    EXPECT_EQ(window->currentPopup(), a);
    EXPECT_EQ(browser->listener, a->view());

    QCoreApplication::sendEvent(b, &activate);
    EXPECT_EQ(window->currentPopup(), b);
    EXPECT_TRUE(send(R"({"FuncName":"CloseView"})").isEmpty());
    EXPECT_EQ(window->popups().keys(), QStringList{"http://h/local/a.html"});
    EXPECT_EQ(browser->removed, QStringList{"http://h/local/b.html"});
    EXPECT_EQ(browser->listener, window->mainView());
    EXPECT_EQ(window->currentPopup(), nullptr);
    // A second close has nothing left to close.
    EXPECT_TRUE(send(R"({"FuncName":"CloseView"})").isEmpty());
    EXPECT_EQ(window->popups().size(), 1);
}

TEST_F(DispatcherTest, LoginMainResizesAndShowsAfterASecond)
{
    EXPECT_TRUE(send(R"({"FuncName":"LoginMain","Url":"http://h/local/m.html","width":"700","height":"500"})").isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(700, 500));
    EXPECT_EQ(browser->startup, QStringLiteral("http://h/local/m.html"));
    ASSERT_FALSE(browser->loads.isEmpty());
    EXPECT_EQ(browser->loads.last(), QUrl("http://h/local/m.html"));
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->isVisible(); }, 3000));
}

TEST_F(DispatcherTest, HidingByCloseXWritesTheFilesBack)
{
    // The built-in profile closes to the tray.
    EXPECT_EQ(send(R"({"FuncName":"ModifyFileFromStr","FilePath":"later/p.xml","ContentStr":"<p/>"})").size(), 1);
    ASSERT_FALSE(QFile::exists(dir.path() + "/later/p.xml"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/later"));
    window->show();
    const auto answers = send(R"({"FuncName":"CloseX"})");
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].text, QStringLiteral("modify conf sucess"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(appQuitting());
    EXPECT_TRUE(QFile::exists(dir.path() + "/later/p.xml"));
}

TEST_F(DispatcherTest, CloseHidesAndDeviceChangesReachThePages)
{
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());
    window->deviceChanged(2);
    window->deviceChanged(1);
    EXPECT_EQ(browser->changes, (QList<int>{2, 1}));
}

} // namespace
