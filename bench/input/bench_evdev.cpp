// The virtual drive's loop on the evdev backend, over the fake kernel of the
// tests: per stroke, the device read, the hand-over or the pass-on through
// the copy, and the copy's write.
#include "fakekernel.h"

#include "input/device_filter.h"
#include "platform/strokefilter.h"

#include <QThread>

#include <algorithm>

#include <benchmark/benchmark.h>

namespace {

class NullSink : public CommandTaskSink
{
public:
    quint64 startCommandTask(const KeyTask &, int) override { return 1; }
    void stopCommandOutput(quint64) override {}
};

// Strokes come in bursts of this many, each key down then up, each in a frame
// of its own as a keyboard sends them, a reader's queue (64 events) at a time.
constexpr int kStrokes = 2000;
constexpr int kFramesAtOnce = 20;

void BM_StrokeLoopEvdev(benchmark::State &state)
{
    using fakekernel::Event;
    fakekernel::Kernel kernel;
    platform::setFilterContextFactory(nullptr);
    NullSink sink;
    QThread thread;
    DEVICE_FILTER filter(&thread, &sink);
    // Keys 2 to 41 pass on; with the argument 1, every other key is remapped.
    QString map = QStringLiteral("<map><key scancode='200'><f value='x'/></key>");
    for (int scan = 2; state.range(0) && scan < 42; scan += 2)
        map += QStringLiteral("<key scancode='%1' flag='0' type='text' playtype='1'><f value='x'/></key>").arg(scan);
    filter.refreshVirtualDrive(map + QStringLiteral("</map>"));
    thread.start();
    const int keyboard = kernel.plug(fakekernel::DeviceSpec::keyboard("Bench"));
    int copy = -1;
    if (!fakekernel::eventually([&] { return kernel.grabbed(keyboard) && (copy = kernel.uinputNamed("Oxa pass-on: Bench")) >= 0; })) {
        state.SkipWithError("the filter did not take the keyboard on");
        return;
    }
    std::vector<Event> frames;
    int passed = 0;
    for (int i = 0; i < kStrokes; ++i) {
        const uint16_t code = uint16_t(2 + (i / 2) % 40);
        frames.push_back({EV_MSC, MSC_SCAN, code});
        frames.push_back({EV_KEY, code, i % 2 ? 0 : 1});
        frames.push_back({EV_SYN, SYN_REPORT, 0});
        passed += state.range(0) == 0 || code % 2;
    }
    size_t seen = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < frames.size(); at += 3 * kFramesAtOnce) {
            // The next ones come once the filter has read these.
            if (!kernel.waitRead(keyboard, 10000)) {
                state.SkipWithError("the filter stopped reading");
                break;
            }
            const size_t end = std::min(frames.size(), at + 3 * kFramesAtOnce);
            kernel.emitAll(keyboard, std::vector<Event>(frames.begin() + long(at), frames.begin() + long(end)));
        }
        seen += size_t(passed);
        // Until the copy has every key that passes on.
        if (fakekernel::only(kernel.uinputEvents(copy, seen, 10000, EV_KEY), EV_KEY).size() < seen) {
            state.SkipWithError("strokes were lost");
            break;
        }
    }
    state.counters["time_per_stroke"] =
        benchmark::Counter(double(state.iterations() * kStrokes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    filter.stop();
    thread.quit();
    thread.wait();
}
BENCHMARK(BM_StrokeLoopEvdev)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
