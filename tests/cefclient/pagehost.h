#pragma once
// Pages of our own in the real engine: a temporary copy of the test template
// folder served as the client serves its local pages, each in a view whose
// requests the page driver answers. Programs that use it start the engine
// with runWithEngine().
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/vexawebview.h"
#include "engine/webengine.h"
#include "pagedriver.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>

namespace pagehost {

inline const QString kPrefix = ClientApp::localPrefix();

class PageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/template");
        ASSERT_TRUE(copyTree(QStringLiteral(OXA_FIXTURES "/cefclient/template"), root));
        hostaccess::setLocalRootSource([this] { return root; });
        ClientHandler::setDevicesChangedDelay(50);
    }
    void TearDown() override
    {
        qDeleteAll(views);
        views.clear();
        eventwait::pause(50);
        hostaccess::setLocalRootSource(nullptr);
    }
    // A top-level view, filed under pageName, loading the template's path.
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
        return eventwait::until([&] { return globalClientHandler->pageMap().contains(name); }, 20000);
    }

    QTemporaryDir dir;
    QString root;
    PageDriver driver;
    QList<VexaWebView *> views;
};

// The engine started as the client starts it, an off-the-record profile, the
// long-lived client (made by makeClient), then the tests.
inline int runWithEngine(int argc, char **argv,
                         const std::function<std::shared_ptr<ClientHandler>()> &makeClient = nullptr)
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
        globalClientHandler = makeClient ? makeClient() : std::make_shared<ClientHandler>();
        globalClientHandler->RegisterSchemeHandler(QStringLiteral("PelLoMy"), QStringLiteral("settings"));
        clientApp->OnContextInitialized();
        result = RUN_ALL_TESTS();
        eventwait::pause(50);
        delete profile;
    }
    globalClientHandler.reset();
    return result;
}

} // namespace pagehost
