// Page request round trips in the real engine (answered natively, as the main
// window does), short ones and ones of 15 MB, the time from view creation to
// the first load end, and from the process's start to its first load end;
// each against the same page straight from its file. And back-to-back fetches of a small local file, from
// a page and from a bare client on one connection, against a fresh connection
// each.
// Needs a display: run under xvfb-run with the sandbox off when root.
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/vexawebview.h"
#include "engine/webengine.h"
#include "engine/localserving.h"
#include "../../tests/cefclient/localpages/rawhttp.h"
#include "../../tests/support/eventwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

const QString kPrefix = ClientApp::localPrefix();
const QString kFirstLoadSwitch = QStringLiteral("--first-load=");

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The page reports count times of its own; their median and 99th percentile.
void timeQueryRoundTrips(benchmark::State &state, const QUrl &page, size_t count = 1000)
{
    std::vector<double> times;
    for (auto _ : state) {
        globalClientHandler->SetCurrentPageName(QStringLiteral("bench"));
        VexaWebView view;
        QObject::connect(&view, &VexaWebView::jsMessage, [&](const QString &name, const QueryCallbackRef &cb) {
            if (name.startsWith(QLatin1String("done:"))) {
                for (const QJsonValue &t : QJsonDocument::fromJson(name.mid(5).toUtf8()).array())
                    times.push_back(t.toDouble());
            }
            cb->Success(QStringLiteral("pong"));
        });
        view.resize(400, 300);
        view.load(page);
        view.show();
        if (!eventwait::until([&] { return times.size() >= count; }, 120000)) {
            state.SkipWithError("the page did not finish");
            return;
        }
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["round_trips"] = double(times.size());
}

void BM_QueryRoundTrip(benchmark::State &state)
{
    timeQueryRoundTrips(state, QUrl(kPrefix + QStringLiteral("bench/roundtrip.html")));
}
BENCHMARK(BM_QueryRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same page straight from its file: the reference for the one above,
// measured in the same run.
void BM_QueryRoundTripFromFile(benchmark::State &state)
{
    timeQueryRoundTrips(state, QUrl::fromLocalFile(QStringLiteral(OXA_BENCH_PAGES "/bench/roundtrip.html")));
}
BENCHMARK(BM_QueryRoundTripFromFile)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LongQueryRoundTrip(benchmark::State &state)
{
    timeQueryRoundTrips(state, QUrl(kPrefix + QStringLiteral("bench/long.html")), 10);
}
BENCHMARK(BM_LongQueryRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LocalFetchFromPage(benchmark::State &state)
{
    timeQueryRoundTrips(state, QUrl(kPrefix + QStringLiteral("bench/fetch.html")), 200);
}
BENCHMARK(BM_LocalFetchFromPage)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same file from a bare client: each request on one kept-alive
// connection, or each on a fresh one.
void timeBareFetches(benchmark::State &state, bool keptAlive)
{
    const std::string keep = "GET /local/bench/small.js HTTP/1.1\r\nHost: ui.oxa.example.com\r\n\r\n";
    std::vector<double> times;
    int fd = -1;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        rawhttp::Reply r;
        if (keptAlive) {
            // The responder ends a connection after a hundred requests.
            for (int attempt = 0; attempt < 2 && r.status != 200; ++attempt) {
                if (fd < 0 || attempt > 0) {
                    if (fd >= 0)
                        ::close(fd);
                    fd = rawhttp::connectTo(engine::localServingPort());
                }
                if (rawhttp::sendAll(fd, keep))
                    r = rawhttp::readAnswer(fd, 5000);
            }
        } else {
            r = rawhttp::exchange(engine::localServingPort(), rawhttp::request("GET", "/local/bench/small.js"));
        }
        if (r.status != 200) {
            state.SkipWithError("the file did not come");
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    if (fd >= 0)
        ::close(fd);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
}

void BM_LocalFetchKeptAlive(benchmark::State &state)
{
    timeBareFetches(state, true);
}
BENCHMARK(BM_LocalFetchKeptAlive)->Iterations(500)->Unit(benchmark::kMillisecond);

void BM_LocalFetchFreshConnection(benchmark::State &state)
{
    timeBareFetches(state, false);
}
BENCHMARK(BM_LocalFetchFreshConnection)->Iterations(500)->Unit(benchmark::kMillisecond);

// Times view creation to the first load end, once an iteration: open makes
// the view and starts the load, loaded tells when it has ended.
void timeFirstLoads(benchmark::State &state, const std::function<QWidget *(int round)> &open,
                    const std::function<bool(int round)> &loaded)
{
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        ++round;
        QElapsedTimer timer;
        timer.start();
        QWidget *view = open(round);
        const bool ok = eventwait::until([&] { return loaded(round); }, 60000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        delete view;
        eventwait::pause(20);
        if (!ok) {
            state.SkipWithError("the page did not load");
            return;
        }
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
}

QString loadName(int round)
{
    return QStringLiteral("load-%1").arg(round);
}

void BM_ViewCreationToFirstLoadEnd(benchmark::State &state)
{
    timeFirstLoads(
        state,
        [](int round) {
            globalClientHandler->SetCurrentPageName(loadName(round));
            auto *view = new VexaWebView;
            view->resize(400, 300);
            view->load(QUrl(kPrefix + QStringLiteral("bench/blank.html")));
            view->show();
            return view;
        },
        [](int round) { return globalClientHandler->pageMap().contains(loadName(round)); });
}
BENCHMARK(BM_ViewCreationToFirstLoadEnd)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same page in a bare view straight from its file: the reference for the
// one above, measured in the same run.
void BM_BareViewFromFileToFirstLoadEnd(benchmark::State &state)
{
    int loadedRound = 0;
    timeFirstLoads(
        state,
        [&loadedRound](int round) {
            auto *view = new QWebEngineView;
            auto *page = new QWebEnginePage(engine::defaultProfile(), view);
            view->setPage(page);
            QObject::connect(page, &QWebEnginePage::loadFinished, [&loadedRound, round] { loadedRound = round; });
            view->resize(400, 300);
            view->load(QUrl::fromLocalFile(QStringLiteral(OXA_BENCH_PAGES "/bench/blank.html")));
            view->show();
            return view;
        },
        [&loadedRound](int round) { return loadedRound == round; });
}
BENCHMARK(BM_BareViewFromFileToFirstLoadEnd)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// A fresh process from its start to its first load end, once an iteration:
// the client's way (the local address) or a bare view on the file, with
// nothing of the client started.
void timeFirstLoadsAfterStart(benchmark::State &state, const QString &way)
{
    std::vector<double> times;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {kFirstLoadSwitch + way});
        const bool finished = child.waitForFinished(60000);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const int at = out.indexOf(QLatin1String("first-load-ms:"));
        if (!finished || child.exitCode() != 0 || at < 0) {
            state.SkipWithError("the child did not load its page");
            return;
        }
        const double ms = out.mid(at + 14).section(QLatin1Char('\n'), 0, 0).toDouble();
        times.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
}

void BM_StartToFirstLoadEnd(benchmark::State &state)
{
    timeFirstLoadsAfterStart(state, QStringLiteral("local"));
}
BENCHMARK(BM_StartToFirstLoadEnd)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareStartFromFileToFirstLoadEnd(benchmark::State &state)
{
    timeFirstLoadsAfterStart(state, QStringLiteral("file"));
}
BENCHMARK(BM_BareStartFromFileToFirstLoadEnd)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// The child of the two above.
int runFirstLoad(int argc, char **argv, bool local)
{
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<ClientApp> clientApp;
    if (local) {
        ClientApp::registerSchemes();
        clientApp = std::make_shared<ClientApp>();
        clientApp->startEngine();
    }
    bool loaded = false;
    {
        QApplication app(argc, argv);
        auto *profile = new QWebEngineProfile;
        QWidget *view;
        if (local) {
            engine::setDefaultProfile(profile);
            hostaccess::setLocalRootSource([] { return QStringLiteral(OXA_BENCH_PAGES); });
            globalClientHandler = std::make_shared<ClientHandler>();
            globalClientHandler->SetCurrentPageName(QStringLiteral("first"));
            auto *v = new VexaWebView;
            v->load(QUrl(kPrefix + QStringLiteral("bench/blank.html")));
            view = v;
        } else {
            auto *v = new QWebEngineView;
            v->setPage(new QWebEnginePage(profile, v));
            QObject::connect(v->page(), &QWebEnginePage::loadFinished, [&loaded] { loaded = true; });
            v->load(QUrl::fromLocalFile(QStringLiteral(OXA_BENCH_PAGES "/bench/blank.html")));
            view = v;
        }
        view->resize(400, 300);
        view->show();
        const auto done = [&] { return local ? globalClientHandler->pageMap().contains(QStringLiteral("first")) : loaded; };
        loaded = eventwait::until(done, 30000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (loaded)
            QTextStream(stdout) << "first-load-ms:" << ms << '\n';
        delete view;
        eventwait::pause(50);
        delete profile;
    }
    globalClientHandler.reset();
    return loaded ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]).startsWith(kFirstLoadSwitch))
            return runFirstLoad(argc, argv, QString::fromLocal8Bit(argv[i]).mid(kFirstLoadSwitch.size()) == QLatin1String("local"));

    ClientApp::registerSchemes();
    auto clientApp = std::make_shared<ClientApp>();
    clientApp->startEngine();
    int result = 0;
    {
        QApplication app(argc, argv);
        auto *profile = new QWebEngineProfile;
        engine::setDefaultProfile(profile);
        hostaccess::setLocalRootSource([] { return QStringLiteral(OXA_BENCH_PAGES); });
        globalClientHandler = std::make_shared<ClientHandler>();
        globalClientHandler->RegisterSchemeHandler(QStringLiteral("PelLoMy"), QStringLiteral("settings"));
        ::benchmark::Initialize(&argc, argv);
        if (::benchmark::ReportUnrecognizedArguments(argc, argv))
            result = 1;
        else
            ::benchmark::RunSpecifiedBenchmarks();
        eventwait::pause(50);
        delete profile;
    }
    globalClientHandler.reset();
    return result;
}
