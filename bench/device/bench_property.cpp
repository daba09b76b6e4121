// Property writes and reads of 64 bytes through the binding against the
// emulated library: the cost the binding adds per device call.
#include "device/device_functions.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

const QString kMouseKey = QStringLiteral("MS3302V103");

struct Setup
{
    Setup()
    {
        // The default devices, nothing written back to a file.
        qunsetenv("OXA_EMULATOR_STATE");
        qputenv("OXA_DEVICE_LIB_DIR", OXA_APP_DIR);
        DeviceFunctions f;
        const DeviceList list = f.deviceList();
        DeviceFunctions::setDeviceMapProvider([list] { return list; });
        QStringList t;
        for (int i = 0; i < 64; ++i)
            t << QStringLiteral("0x%1").arg(i, 2, 16, QLatin1Char('0'));
        tokens = t.join(',');
    }
    QString tokens;
};

Setup &setup()
{
    static Setup s;
    return s;
}

// 1000 writes and 1000 reads per iteration; the counter gives the cost per call.
void BM_PropertyWriteRead64(benchmark::State &state)
{
    const QString tokens = setup().tokens;
    DeviceFunctions f;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            if (!f.writePropertyHex(kMouseKey, 100, 64, tokens))
                state.SkipWithError("write failed");
            benchmark::DoNotOptimize(f.readPropertyText(kMouseKey, QStringLiteral("100"), QStringLiteral("64")));
        }
    }
    state.counters["per_call"] = benchmark::Counter(double(state.iterations()) * 2000,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PropertyWriteRead64)->Unit(benchmark::kMillisecond);

// The raw wrappers alone, without key look-up and token texts.
void BM_WrapperWriteRead64(benchmark::State &state)
{
    setup();
    DeviceFunctions f;
    const QString path = f.deviceList().value(kMouseKey).value(QStringLiteral("DevicePath")).toString();
    DeviceBlock block{};
    for (int i = 0; i < 64; ++i)
        block[size_t(i)] = static_cast<unsigned char>(i);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            benchmark::DoNotOptimize(f.writeProperty(path, block, 100, 64));
            benchmark::DoNotOptimize(f.readProperty(path, 100, 64));
        }
    }
    state.counters["per_call"] = benchmark::Counter(double(state.iterations()) * 2000,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WrapperWriteRead64)->Unit(benchmark::kMillisecond);

} // namespace
