// The browser host under load in the real engine: ten renderer kills in a
// row, ten thousand queries with random cancels and a hundred reloads. The
// host stays up, every query that was not cancelled is answered exactly once,
// nothing is left pending, and memory comes back to where it was.
#include "../../support/residentmemory.h"
#include "../pagehost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <csignal>
#include <iostream>

namespace {

using pagehost::kPrefix;

class SoakTest : public pagehost::PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // Soak requests are answered at once or a few milliseconds later, so
        // that cancels meet answers on their way.
        driver.answer = [](const QString &request, const QueryCallbackRef &cb) {
            const QJsonObject o = QJsonDocument::fromJson(request.toUtf8()).object();
            if (o.value(QStringLiteral("FuncName")).toString() != QLatin1String("Soak"))
                return false;
            const int n = o.value(QStringLiteral("N")).toInt();
            if (n % 2 == 0)
                cb->Success(QString::number(n));
            else
                QTimer::singleShot(n % 4, [cb, n] { cb->Success(QString::number(n)); });
            return true;
        };
    }
    engine::BrowserRef browser() const { return globalClientHandler->GetBrowser(); }
    // Loads the page at the address "soak.html?<at>" and waits for it.
    bool loadAt(const QString &at)
    {
        driver.reports.clear();
        browser()->LoadURL(kPrefix + QStringLiteral("skin/soak.html?") + at);
        return driver.waitFor(QStringLiteral("ready:") + at);
    }
    // The query round of the page; its report line.
    QString queries(int count)
    {
        driver.reports.clear();
        if (!filed(QStringLiteral("soak")))
            return QString();
        globalClientHandler->SendBrowserMsg(QStringLiteral("queries:%1").arg(count), QStringLiteral("soak"));
        return driver.firstStartingWith(QStringLiteral("queries:"), 60000);
    }
    static void expectEachAnsweredOnce(const QString &line, int count)
    {
        const QStringList n = line.split(QLatin1Char(':'));
        ASSERT_EQ(n.size(), 6) << line.toStdString();
        const int sent = n[1].toInt(), cancelled = n[2].toInt(), answered = n[3].toInt();
        std::cout << "queries sent " << sent << ", cancelled " << cancelled << ", answered " << answered << std::endl;
        EXPECT_EQ(sent, count);
        EXPECT_GT(cancelled, 0);
        EXPECT_EQ(answered, sent - cancelled) << line.toStdString();
        EXPECT_EQ(n[4].toInt(), 0) << "answered twice";
        EXPECT_EQ(n[5].toInt(), 0) << "answered after its cancel";
    }
};

TEST_F(SoakTest, KillsQueriesAndReloadsLeaveTheHostAsItWas)
{
    QElapsedTimer clock;
    clock.start();
    globalClientHandler->SetStartupUrl((kPrefix + QStringLiteral("skin/soak.html?start")).toUtf8());
    open(QStringLiteral("soak"), QStringLiteral("skin/soak.html?start"));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("ready:start")));

    // Warm up every path once, then take the memory to come back to.
    ASSERT_TRUE(loadAt(QStringLiteral("warm")));
    expectEachAnsweredOnce(queries(1000), 1000);
    for (int i = 0; i < 3; ++i) {
        driver.reports.clear();
        browser()->Reload();
        ASSERT_TRUE(driver.waitFor(QStringLiteral("ready:warm")));
    }
    eventwait::pause(500);
    const qint64 before = residentKb();

    // Ten renderer kills: each time the page comes back at the start address.
    for (int kill = 1; kill <= 10; ++kill) {
        ASSERT_TRUE(loadAt(QStringLiteral("k%1").arg(kill))) << "kill " << kill;
        auto *view = qobject_cast<QWebEngineView *>(browser()->hostWidget());
        ASSERT_TRUE(view);
        const qint64 pid = view->page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        driver.reports.clear();
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(driver.waitFor(QStringLiteral("ready:start"))) << "kill " << kill << "\n" << driver.all().toStdString();
    }

    expectEachAnsweredOnce(queries(10000), 10000);

    for (int reload = 1; reload <= 100; ++reload) {
        driver.reports.clear();
        browser()->Reload();
        ASSERT_TRUE(driver.waitFor(QStringLiteral("ready:start"))) << "reload " << reload;
    }

    // Still answering, nothing left open, and the memory back.
    expectEachAnsweredOnce(queries(300), 300);
    eventwait::pause(500);
    EXPECT_EQ(globalClientHandler->messageRouter()->pendingQueryCount(), 0);
    const qint64 after = residentKb();
    std::cout << "resident memory before " << before << " kB, after " << after << " kB; " << clock.elapsed()
              << " ms in all" << std::endl;
    if (!kAddressSanitizer) {
        EXPECT_LE(after, before + before / 5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    return pagehost::runWithEngine(argc, argv);
}
