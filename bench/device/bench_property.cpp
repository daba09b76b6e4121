// Property writes and reads of 64 bytes through the binding against the
// emulated library: the cost the binding adds per device call.
#include "device/device_functions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString kMouseKey = QStringLiteral("MS3302V103");

struct Setup
{
    Setup()
    {
        // The default devices, kept in a file of the benchmark's own.
        qputenv("OXA_EMULATOR_STATE", stateDir.filePath(QStringLiteral("emulator.json")).toLocal8Bit());
        qputenv("OXA_DEVICE_LIB_DIR", OXA_APP_DIR);
        DeviceFunctions f;
        const DeviceList list = f.deviceList();
        DeviceFunctions::setDeviceMapProvider([list] { return list; });
        QStringList t;
        for (int i = 0; i < 64; ++i)
            t << QStringLiteral("0x%1").arg(i, 2, 16, QLatin1Char('0'));
        tokens = t.join(',');
    }
    QTemporaryDir stateDir;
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

// From one property write to the state file holding it, with no call after
// the write: the emulator's own saving.
void BM_EmulatorSaveDelay(benchmark::State &state)
{
    Setup &s = setup();
    const QString statePath = s.stateDir.filePath(QStringLiteral("emulator.json"));
    DeviceFunctions f;
    int n = 0;
    for (auto _ : state) {
        const QString value = QStringLiteral("%1").arg(++n & 0xffff, 4, 16, QLatin1Char('0'));
        QElapsedTimer timer;
        timer.start();
        f.writePropertyHex(kMouseKey, 101, 2, value.left(2) + QLatin1Char(',') + value.mid(2));
        const QByteArray wanted = "\"101\": \"" + value.toLatin1() + '"';
        for (;;) {
            QFile file(statePath);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(wanted))
                break;
            if (timer.elapsed() > 5000) {
                state.SkipWithError("not saved");
                break;
            }
            QThread::usleep(200);
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_EmulatorSaveDelay)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
