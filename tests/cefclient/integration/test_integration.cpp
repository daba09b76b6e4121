// The browser host in a real engine: pages of our own, served from a
// temporary template folder, talk to native code and receive page events.
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/vexawebview.h"
#include "engine/webengine.h"
#include "../pagedriver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace {

const QString kPrefix = ClientApp::localPrefix();

class IntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/template");
        ASSERT_TRUE(copyTree(QStringLiteral(OXA_FIXTURES "/cefclient/template"), root));
        hostaccess::setLocalRootSource([r = root] { return r; });
        ClientHandler::setDevicesChangedDelay(50);
    }
    void TearDown() override
    {
        qDeleteAll(views);
        views.clear();
        QTest::qWait(50);
        hostaccess::setLocalRootSource(nullptr);
    }
    VexaWebView *open(const QString &pageName, const QString &path)
    {
        globalClientHandler->SetCurrentPageName(pageName);
        auto *view = new VexaWebView;
        views.append(view);
        driver.attach(view);
        view->resize(400, 300);
        view->load(QUrl(kPrefix + path));
        view->show();
        return view;
    }
    bool filed(const QString &name)
    {
        return QTest::qWaitFor([&] { return globalClientHandler->pageMap().contains(name); }, 20000);
    }

    QTemporaryDir dir;
    QString root;
    PageDriver driver;
    QList<VexaWebView *> views;
};

TEST_F(IntegrationTest, PageGetsNativeAnswersInItsSuccessAndFailureFunctions)
{
    open(QStringLiteral("main"), QStringLiteral("skin/query.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("success:pong"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("failure:7:refused"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(globalClientHandler->GetBrowser()->mainFrameUrl().startsWith(kPrefix));
}

TEST_F(IntegrationTest, RegisteredPageReceivesDevicesChangedAsAnArray)
{
    open(QStringLiteral("main"), QStringLiteral("skin/events.html?who=A"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("A:ready")));
    ASSERT_TRUE(filed(QStringLiteral("main")));
    globalClientHandler->SendDevicesChanged(2);
    EXPECT_TRUE(driver.waitFor(QStringLiteral("A:devicesChanged:true:[2]"))) << driver.reports.join('\n').toStdString();
}

TEST_F(IntegrationTest, EachPageNameGetsOnlyItsOwnMessages)
{
    open(QStringLiteral("A"), QStringLiteral("skin/events.html?who=A"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("A:ready")));
    ASSERT_TRUE(filed(QStringLiteral("A")));
    open(QStringLiteral("B"), QStringLiteral("skin/events.html?who=B"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("B:ready")));
    ASSERT_TRUE(filed(QStringLiteral("B")));

    globalClientHandler->SendBrowserMsg(QStringLiteral("to-b"), QStringLiteral("B"));
    globalClientHandler->SendBrowserMsg(QStringLiteral("to-a"), QStringLiteral("A"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("B:onBrowserMsg:[\"to-b\"]")));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("A:onBrowserMsg:[\"to-a\"]")));
    QTest::qWait(200);
    EXPECT_FALSE(driver.reports.contains(QStringLiteral("A:onBrowserMsg:[\"to-b\"]")));
    EXPECT_FALSE(driver.reports.contains(QStringLiteral("B:onBrowserMsg:[\"to-a\"]")));
}

TEST_F(IntegrationTest, LocalAddressesAreServedFromTheRootByteForByte)
{
    open(QStringLiteral("main"), QStringLiteral("skin/local.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("js:true"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("css:rgb(1, 2, 3)")));
    EXPECT_TRUE(driver.waitFor(QString::fromUtf8("text:café")));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("img:5x4")));
    QFile bin(root + QStringLiteral("/skin/img/bin.png"));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    EXPECT_EQ(driver.firstStartingWith(QStringLiteral("bytes:")),
              QStringLiteral("bytes:") + QString::fromLatin1(bin.readAll().toHex()));
}

TEST_F(IntegrationTest, ImageThroughTheCustomSchemeLoads)
{
    open(QStringLiteral("main"), QStringLiteral("skin/scheme.html"));
    EXPECT_TRUE(driver.waitFor(QStringLiteral("scheme:6x3"))) << driver.reports.join('\n').toStdString();
    EXPECT_TRUE(driver.waitFor(QStringLiteral("escape:error")));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    ClientApp::registerSchemes();
    auto clientApp = std::make_shared<ClientApp>();
    clientApp->startEngine();
    int result;
    {
        QApplication app(argc, argv);
        auto *profile = new QWebEngineProfile; // off the record: nothing on disk
        engine::setDefaultProfile(profile);
        globalClientHandler = std::make_shared<ClientHandler>();
        globalClientHandler->RegisterSchemeHandler(QStringLiteral("PelLoMy"), QStringLiteral("settings"));
        clientApp->OnContextInitialized();
        result = RUN_ALL_TESTS();
        QTest::qWait(50);
        delete profile;
    }
    globalClientHandler.reset();
    return result;
}
