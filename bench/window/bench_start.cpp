// Start of the real client to the end of its first page load: from the
// process start until the start page's load event, and until the page shows
// the answer of its first command. Needs an X display (scripts/bench.sh runs
// it under Xvfb).
#include "../../tests/support/clientprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <csignal>
#include <memory>

namespace {

constexpr int kTimeoutMs = 60000;

struct StartTimes
{
    double loadedMs = -1;
    double answeredMs = -1;
};

// Starts the client in the sandbox and stops it again once the start page
// has loaded and shown its first answer.
StartTimes startOnce(ClientSandbox &sandbox)
{
    StartTimes t;
    QProcess client;
    client.setProcessEnvironment(sandbox.environment());
    client.setWorkingDirectory(sandbox.cwd());
    client.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    client.start(clientProgram(), QStringList());
    if (!client.waitForStarted(10000))
        return t;
    while ((t.loadedMs < 0 || t.answeredMs < 0) && clock.elapsed() < kTimeoutMs
           && client.state() == QProcess::Running) {
        client.waitForReadyRead(100);
        output += client.readAll();
        const double now = clock.nsecsElapsed() / 1e6;
        if (t.loadedMs < 0 && output.contains("Oxa page loaded: login"))
            t.loadedMs = now;
        if (t.answeredMs < 0 && output.contains("Oxa page status: Native side ready."))
            t.answeredMs = now;
    }
    ::kill(pid_t(client.processId()), SIGTERM);
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(5000);
    }
    return t;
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

} // namespace
