#pragma once
// Pages of our own in the real engine: a temporary copy of the test template
// folder served as the client serves its local pages, and a driver that
// answers page requests as the main window would and keeps the lines the
// pages report. Programs that use it start the engine with runWithEngine().
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/vexawebview.h"
#include "engine/webengine.h"
#include "../support/eventwait.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>

namespace pagehost {

// 32 characters up to and including "/local/".
inline const QString kPrefix = QStringLiteral("http://pages.oxa.tst:8080/local/");

inline bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString dst = to + src.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        if (!QFile::copy(src, dst))
            return false;
    }
    return true;
}

// Answers the pages' requests the way the main window would, and keeps the
// lines the pages report ("report:<line>").
class PageDriver : public QObject
{
public:
    void attach(VexaWebView *view)
    {
        connect(view, &VexaWebView::jsMessage, this, [this](const QString &name, const QueryCallbackRef &cb) {
            ++requests;
            if (name.startsWith(QLatin1String("report:"))) {
                reports.append(name.mid(7));
                cb->Success(QString());
                return;
            }
            if (answer && answer(name, cb))
                return;
            const QJsonObject o = QJsonDocument::fromJson(name.toUtf8()).object();
            const QString func = o.value(QStringLiteral("FuncName")).toString();
            if (func == QLatin1String("Echo"))
                cb->Success(o.contains(QStringLiteral("Reply")) ? o.value(QStringLiteral("Reply")).toString()
                                                                : QStringLiteral("pong"));
            else if (func == QLatin1String("Refuse"))
                cb->Failure(7, QStringLiteral("refused"));
        });
    }
    bool waitFor(const QString &line, int ms = 20000)
    {
        return eventwait::until([&] { return reports.contains(line); }, ms);
    }
    QString firstStartingWith(const QString &prefix, int ms = 20000)
    {
        QString found;
        (void)eventwait::until([&] {
            for (const QString &r : qAsConst(reports))
                if (r.startsWith(prefix)) {
                    found = r;
                    return true;
                }
            return false;
        }, ms);
        return found;
    }
    QString all() const { return reports.join(QLatin1Char('\n')); }

    QStringList reports;
    int requests = 0;
    // Tried first for requests other than reports; true when it answered.
    std::function<bool(const QString &, const QueryCallbackRef &)> answer;
};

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
