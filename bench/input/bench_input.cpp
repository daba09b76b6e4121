// Per-stroke cost of the virtual drive's loop (map copy, look-up and either
// the hand-over or the pass-on), the timing error of delay steps and the CPU
// time the player takes while it waits between steps.
#include "input/commandExec.h"
#include "input/device_filter.h"
#include "hidlayer_recording.h"
#include "strokefilter_scripted.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

class NullSink : public CommandTaskSink
{
public:
    quint64 startCommandTask(const KeyTask &, int) override { return 1; }
    void stopCommandOutput(quint64) override {}
};

QString fullMap()
{
    // A page's map of every template key, all remapped.
    QString xml = QStringLiteral("<map>");
    for (int scan = 1; scan <= 88; ++scan)
        xml += QStringLiteral("<key scancode='%1' flag='0' type='text' playtype='1' playcount='1'><f value='x'/></key>").arg(scan);
    return xml + QStringLiteral("</map>");
}

void runLoop(benchmark::State &state, bool mapped)
{
    NullSink sink;
    const int strokes = 20000;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = std::make_shared<platform::ScriptedFilterContext>();
        platform::setFilterContextFactory([context] { return platform::sharedFilterContext(context); });
        DEVICE_FILTER filter(nullptr, &sink);
        filter.refreshVirtualDrive(mapped ? fullMap() : QStringLiteral("<map><key scancode='200'><f value='x'/></key></map>"));
        for (int i = 0; i < strokes; ++i)
            context->pushKey(1, uint16_t(2 + i % 80), uint16_t(i % 2)); // press, release
        context->finish();
        state.ResumeTiming();
        filter.start(); // returns once the script is done
    }
    state.SetItemsProcessed(state.iterations() * strokes);
    state.counters["time_per_stroke"] =
        benchmark::Counter(double(state.iterations() * strokes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    platform::setFilterContextFactory(nullptr);
}

void BM_StrokeLoopPassOn(benchmark::State &state) { runLoop(state, false); }
void BM_StrokeLoopMappedKey(benchmark::State &state) { runLoop(state, true); }
BENCHMARK(BM_StrokeLoopPassOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeLoopMappedKey)->Unit(benchmark::kMillisecond);

// A player on its thread writing to a recording device, idle until given a task.
struct PlayerRig
{
    PlayerRig()
    {
        layer->addVirtualDevice();
        platform::setHidLayer(layer);
        vhid_client_open(client);
        player.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &player, &commandExec::start);
        thread.start();
    }
    ~PlayerRig()
    {
        player.requestQuit();
        thread.quit();
        thread.wait();
        vhid_client_close(client);
        vhid_client_delete(client);
        platform::setHidLayer(nullptr);
    }
    void waitIdle()
    {
        while (!player.idle())
            QThread::usleep(100);
    }

    std::shared_ptr<platform::RecordingHidLayer> layer = std::make_shared<platform::RecordingHidLayer>();
    pvmulti_client client = vhid_client_new();
    QThread thread;
    commandExec player{nullptr, {}, client, 1, 0, 0, 1, 0};
};

// Plays "press A, DelayTime d, release A" and measures the time between the
// two reports; the error is what lies beyond the +-2 ms jitter.
void BM_DelayTimeError(benchmark::State &state)
{
    const int delay = int(state.range(0));
    PlayerRig rig;
    auto &layer = rig.layer;
    const TaskSteps steps = {{"KeybroadDown", "04"}, {"DelayTime", QString::number(delay)}, {"KeybroadUp", "04"}};
    double worst = 0, sum = 0;
    int runs = 0;
    for (auto _ : state) {
        rig.waitIdle();
        layer->clearReports();
        rig.player.setTask(rig.client, steps, 1, 1, 0, 1, 0);
        while (layer->reports().size() < 2)
            QThread::usleep(50);
        const auto r = layer->reports();
        const double ms = std::chrono::duration<double, std::milli>(r[1].at - r[0].at).count();
        const double beyond = std::max(0.0, std::fabs(ms - delay) - (delay < 3 ? 0 : 2));
        worst = std::max(worst, beyond);
        sum += beyond;
        ++runs;
    }
    state.counters["mean_error_beyond_jitter_ms"] = sum / std::max(1, runs);
    state.counters["worst_error_beyond_jitter_ms"] = worst;
}
BENCHMARK(BM_DelayTimeError)->Arg(1)->Arg(2)->Arg(20)->Arg(100)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scheduler's own count, not the sampled one, which overcharges threads
// that wake in step with the clock tick.
double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What waking every millisecond costs by itself on this machine: a bare
// sleep loop, for a second, as a share of one core.
double sleepLoopCpuPercent()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const double before = cpuSeconds();
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (std::chrono::steady_clock::now() < end) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 100.0 * (cpuSeconds() - before);
}

// A macro of 1 ms steps played for a second at a time, until stopped: the
// process's CPU time over that second (nothing else runs) as a share of one
// core, next to what a bare loop waking as often costs here.
void BM_PlayerCpuPerSecond(benchmark::State &state)
{
    PlayerRig rig;
    const TaskSteps steps = {{"KeybroadDown", "04"}, {"DelayTime", "1"}, {"KeybroadUp", "04"}, {"DelayTime", "1"}};
    double cpu = 0, wall = 0;
    size_t reports = 0;
    for (auto _ : state) {
        rig.waitIdle();
        rig.layer->clearReports();
        const auto start = std::chrono::steady_clock::now();
        const double before = cpuSeconds();
        rig.player.setTask(rig.client, steps, 2, 1, 0, 1, 0);
        QThread::msleep(1000);
        rig.player.stopOutput();
        rig.waitIdle();
        cpu += cpuSeconds() - before;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reports += rig.layer->reports().size();
    }
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / std::max(wall, 1e-9);
    state.counters["steps_per_second"] = double(reports) / std::max(wall, 1e-9);
    state.counters["sleep_loop_cpu_percent"] = sleepLoopCpuPercent();
}
BENCHMARK(BM_PlayerCpuPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
