// Page request round trips in the real engine (answered natively, as the main
// window does) and the time from view creation to the first load end.
// Needs a display: run under xvfb-run with the sandbox off when root.
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/vexawebview.h"
#include "engine/webengine.h"
#include "../../tests/support/eventwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString kPrefix = ClientApp::localPrefix();

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void BM_QueryRoundTrip(benchmark::State &state)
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
        view.load(QUrl(kPrefix + QStringLiteral("bench/roundtrip.html")));
        view.show();
        if (!eventwait::until([&] { return times.size() >= 1000; }, 120000)) {
            state.SkipWithError("the page did not finish");
            return;
        }
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["round_trips"] = double(times.size());
}
BENCHMARK(BM_QueryRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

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

} // namespace

int main(int argc, char **argv)
{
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
