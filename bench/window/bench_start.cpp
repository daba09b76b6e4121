// Start of the real client to the end of its first page load: from the
// process start until the start page's load event, and until the page shows
// the answer of its first command; and the same start paired with a bare
// QWebEngineView that loads the same page. Needs an X display
// (scripts/bench.sh runs it under Xvfb).
#include "../../tests/support/clientprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr int kTimeoutMs = 60000;
const QByteArray kLoaded = "Oxa page loaded: login";
const QByteArray kAnswered = "Oxa page status: Native side ready.";

struct StartTimes
{
    double loadedMs = -1;
    double answeredMs = -1;
};

// Starts program in the sandbox, notes when its output first holds each of
// the lines, and stops it once all were seen (or on the time limit).
std::vector<double> timesToLines(ClientSandbox &sandbox, const QString &program, const QStringList &args,
                                 const std::vector<QByteArray> &lines)
{
    std::vector<double> at(lines.size(), -1);
    QProcess process;
    process.setProcessEnvironment(sandbox.environment());
    process.setWorkingDirectory(sandbox.cwd());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return at;
    const auto missing = [&] { return std::count(at.begin(), at.end(), -1.0) > 0; };
    while (missing() && clock.elapsed() < kTimeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        output += process.readAll();
        const double now = clock.nsecsElapsed() / 1e6;
        for (size_t i = 0; i < lines.size(); ++i)
            if (at[i] < 0 && output.contains(lines[i]))
                at[i] = now;
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return at;
}

StartTimes startOnce(ClientSandbox &sandbox)
{
    const std::vector<double> at = timesToLines(sandbox, clientProgram(), {}, {kLoaded, kAnswered});
    return {at[0], at[1]};
}

void configure(ClientSandbox &sandbox)
{
    // The start page reports its load and its first answer on the console.
    sandbox.setEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.info=true"));
}

void record(benchmark::State &state, const StartTimes &t)
{
    if (t.loadedMs < 0 || t.answeredMs < 0) {
        state.SkipWithError("the client did not show its start page");
        return;
    }
    state.SetIterationTime(t.loadedMs / 1000.0);
    state.counters["answered_ms"] = t.answeredMs;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Every start in fresh folders: no engine cache, the pages unpacked anew.
void BM_ClientStartToFirstPageLoad_Cold(benchmark::State &state)
{
    for (auto _ : state) {
        ClientSandbox sandbox;
        configure(sandbox);
        record(state, startOnce(sandbox));
    }
}
BENCHMARK(BM_ClientStartToFirstPageLoad_Cold)->Iterations(1)->Repetitions(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Starts again in the folders of an earlier start.
void BM_ClientStartToFirstPageLoad_Warm(benchmark::State &state)
{
    static ClientSandbox sandbox;
    static bool primed = false;
    if (!primed) {
        configure(sandbox);
        startOnce(sandbox);
        primed = true;
    }
    for (auto _ : state)
        record(state, startOnce(sandbox));
}
BENCHMARK(BM_ClientStartToFirstPageLoad_Warm)->Iterations(1)->Repetitions(5)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The client's start to its start page's load event, each start paired with
// a bare QWebEngineView process that loads the same page from the folder the
// client unpacked it to, in the same environment; the starts take turns.
// Target: the client within 1.2 times the bare view.
void BM_ClientStartAgainstBareView(benchmark::State &state)
{
    ClientSandbox sandbox;
    configure(sandbox);
    const QString page = QUrl::fromLocalFile(sandbox.root() + QStringLiteral("/cache/oxaclient/template/OXA/login.html"))
                             .toString();
    const auto bareOnce = [&] {
        return timesToLines(sandbox, QStringLiteral(OXA_BARE_VIEW), {page}, {kLoaded}).front();
    };
    // Both once before measuring: the pages unpacked, both caches made.
    startOnce(sandbox);
    bareOnce();
    std::vector<double> client, bare;
    for (auto _ : state) {
        const bool clientFirst = client.size() % 2 == 0;
        const double b = clientFirst ? -1 : bareOnce();
        const double c = startOnce(sandbox).loadedMs;
        client.push_back(c);
        bare.push_back(clientFirst ? bareOnce() : b);
        if (c < 0 || bare.back() < 0) {
            state.SkipWithError("a start did not load the page");
            return;
        }
        state.SetIterationTime(c / 1000.0);
    }
    const double c = median(client), b = median(bare);
    state.counters["client_ms"] = c;
    state.counters["bare_view_ms"] = b;
    state.counters["ratio"] = c / b;
    std::cout << "client start to first page load end " << c << " ms, bare view " << b << " ms: ratio " << c / b
              << " (target at most 1.2)" << std::endl;
}
BENCHMARK(BM_ClientStartAgainstBareView)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
