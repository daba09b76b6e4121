// Writing a whole keyboard profile (every key of one mode) to the emulated
// device through the configuration writer, as the pages do one "WriteDevice"
// per key. The firmware waits play no part here.
#include "device/device_data_handler.h"
#include "emulator/emulator_exports.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QString kKeyboardKey = QStringLiteral("KB2101V105");

// A mix of what keys carry: mouse functions, key combinations, media keys and
// a few macros.
QPair<QString, QString> functionOf(int i)
{
    switch (i % 25) {
    case 0:
        return {QStringLiteral("Macro"), QStringLiteral("按下(Ctrl)按下(A)延迟(30)弹起(A)弹起(Ctrl)")};
    case 1:
    case 2:
    case 3:
        return {QStringLiteral("MultiMedia"), QStringLiteral("0x03,0x00,0xCD,0x00")};
    case 4:
    case 5:
        return {QStringLiteral("MouseFunction"), QStringLiteral("LeftClick")};
    default:
        return {QStringLiteral("Keyboard"), QStringLiteral("Ctrl+Shift+") + QChar('A' + i % 26)};
    }
}

// The K1.0 button rows: indices 44-147 and 174-193.
QList<int> k1Indices()
{
    QList<int> out;
    for (int i = 44; i <= 147; ++i)
        out << i;
    for (int i = 174; i <= 193; ++i)
        out << i;
    return out;
}

QString profile(const QString &deviceKey, const QList<int> &indices)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Conf>\n"
                                 "    <Key Index=\"2\" Value=\"%1\" />\n  </Conf>\n  <Mode Index=\"0\">\n")
                      .arg(deviceKey);
    for (int n = 0; n < indices.size(); ++n) {
        const auto f = functionOf(n);
        out += QStringLiteral("    <Key Index=\"%1\" Length=\"15\" Name=\"Key%1\" Value=\"\" PlayCount=\"1\" "
                              "PlayType=\"1\" PlayWay=\"0\" PlayDelay=\"0\">\n"
                              "      <Function Type=\"%2\" Value=\"%3\" />\n    </Key>\n")
                   .arg(indices.at(n))
                   .arg(f.first, f.second.toHtmlEscaped());
    }
    return out + QStringLiteral("  </Mode>\n</Configuration>\n");
}

struct Setup
{
    Setup()
    {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // The default devices, kept in a file of the benchmark's own.
        qputenv("OXA_EMULATOR_STATE", stateDir.filePath(QStringLiteral("emulator.json")).toLocal8Bit());
        qputenv("OXA_DEVICE_LIB_DIR", OXA_APP_DIR);
        QLibrary lib(QStringLiteral(OXA_APP_DIR "/UsbInterface"));
        lib.load();
        reset = reinterpret_cast<EmuResetFn>(lib.resolve("emu_reset"));
        handler = new device_data_handler();
        for (const char *v : {"M1.0", "M2.0", "K1.0", "K2.0"})
            handler->loadDriverDefinition(QStringLiteral(":/drive/") + QLatin1String(v));
        const DeviceList list = handler->deviceFunctions().deviceList();
        DeviceFunctions::setDeviceMapProvider([list] { return list; });

        QList<int> k2;
        for (int i = 61; i <= 180; ++i)
            k2 << i;
        // The file cache also holds the other pages' files.
        files.insert(QStringLiteral("/app/profile/k1.xml"), profile(kKeyboardKey, k1Indices()));
        files.insert(QStringLiteral("/app/profile/mouse.xml"), profile(QStringLiteral("MS3302V103"), k2));
        files.insert(QStringLiteral("/app/profile/old.xml"), profile(QStringLiteral("KB0000V100"), k2));
        k2Files = files;
        k2Files.insert(QStringLiteral("/app/profile/k1.xml"), profile(kKeyboardKey, k2));
    }
    QTemporaryDir stateDir;
    EmuResetFn reset = nullptr;
    device_data_handler *handler = nullptr;
    QMap<QString, QString> files, k2Files;
};

Setup &setup()
{
    static Setup s;
    return s;
}

// K1.0: each key's function comes with the page's request (generic path).
void BM_WriteK1Profile(benchmark::State &state)
{
    Setup &s = setup();
    const QMap<QString, QString> files = s.files;
    device_data_handler::setConfigurationProvider([files] { return files; });
    const QList<int> indices = k1Indices();
    for (auto _ : state) {
        state.PauseTiming();
        s.reset(); // an empty macro store for every round
        state.ResumeTiming();
        for (int n = 0; n < indices.size(); ++n) {
            const auto f = functionOf(n);
            if (!s.handler->writeDevice(kKeyboardKey, QStringLiteral("K1.0"), QString::number(indices.at(n)), f.second,
                                        f.first, QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")))
                state.SkipWithError("write failed");
        }
    }
    state.counters["keys"] = double(indices.size());
}
BENCHMARK(BM_WriteK1Profile)->Unit(benchmark::kMillisecond);

// K2.0: each key's function is read from the profile (key path with play header).
void BM_WriteK2Profile(benchmark::State &state)
{
    Setup &s = setup();
    const QMap<QString, QString> files = s.k2Files;
    device_data_handler::setConfigurationProvider([files] { return files; });
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
        for (int i = 61; i <= 180; ++i) {
            if (!s.handler->writeDevice(kKeyboardKey, QStringLiteral("K2.0"), QString::number(i), QString(), QString(),
                                        QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")))
                state.SkipWithError("write failed");
        }
    }
    state.counters["keys"] = 120;
}
BENCHMARK(BM_WriteK2Profile)->Unit(benchmark::kMillisecond);

// A large page file: six modes of four thousand keys each (about 5 MB).
QString largeProfile(const QString &deviceKey, int seed)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Conf>\n"
                                 "    <Key Index=\"1\" Value=\"Profile %1\" />\n"
                                 "    <Key Index=\"2\" Value=\"%2\" />\n  </Conf>\n")
                      .arg(seed)
                      .arg(deviceKey);
    for (int mode = 0; mode < 6; ++mode) {
        out += QStringLiteral("  <Mode Index=\"%1\">\n").arg(mode);
        for (int key = 0; key < 4000; ++key) {
            const auto f = functionOf(key + seed);
            out += QStringLiteral("    <Key Index=\"%1\" Length=\"15\" Name=\"Key%1\" Value=\"\" PlayCount=\"1\" "
                                  "PlayType=\"1\" PlayWay=\"0\" PlayDelay=\"0\" PlayLight=\"ff8000\">\n"
                                  "      <Function Type=\"%2\" Value=\"%3\" />\n    </Key>\n")
                       .arg(61 + key % 120)
                       .arg(f.first, f.second.toHtmlEscaped());
        }
        out += QStringLiteral("  </Mode>\n");
    }
    return out + QStringLiteral("</Configuration>\n");
}

// Twenty large page files in the cache, the device's own sorted last, as the
// file cache holds them between writes.
QMap<QString, QString> largeCache()
{
    QMap<QString, QString> files;
    for (int i = 0; i < 19; ++i)
        files.insert(QStringLiteral("/app/profile/a%1.xml").arg(i, 2, 10, QLatin1Char('0')),
                     largeProfile(QStringLiteral("KB%1V100").arg(i, 4, 10, QLatin1Char('0')), i));
    files.insert(QStringLiteral("/app/profile/z.xml"), largeProfile(kKeyboardKey, 99));
    return files;
}

// One "WriteDevice" of a key whose function the profile holds (K2.0), with the
// page files unchanged since the last write.
void BM_WriteDeviceLargeCache(benchmark::State &state)
{
    Setup &s = setup();
    const QMap<QString, QString> files = largeCache();
    qint64 bytes = 0;
    for (const QString &text : files)
        bytes += text.toUtf8().size();
    device_data_handler::setConfigurationProvider([files] { return files; });
    s.reset();
    // The first write after the files came reads them all once.
    s.handler->writeDevice(kKeyboardKey, QStringLiteral("K2.0"), QStringLiteral("66"), QString(), QString(),
                           QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"));
    int key = 0;
    for (auto _ : state) {
        if (!s.handler->writeDevice(kKeyboardKey, QStringLiteral("K2.0"), QString::number(61 + 5 + 25 * (key++ % 4)),
                                    QString(), QString(), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")))
            state.SkipWithError("write failed");
    }
    state.counters["cachedMB"] = double(bytes) / 1e6;
    device_data_handler::setConfigurationProvider(nullptr);
}
BENCHMARK(BM_WriteDeviceLargeCache)->Unit(benchmark::kMillisecond);

// The same, with the page having changed its own profile before each write
// (the other nineteen files stay).
void BM_WriteDeviceLargeCacheChangedProfile(benchmark::State &state)
{
    Setup &s = setup();
    QMap<QString, QString> files = largeCache();
    const QString own = files.value(QStringLiteral("/app/profile/z.xml"));
    device_data_handler::setConfigurationProvider([&files] { return files; });
    s.reset();
    s.handler->writeDevice(kKeyboardKey, QStringLiteral("K2.0"), QStringLiteral("66"), QString(), QString(),
                           QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files.insert(QStringLiteral("/app/profile/z.xml"),
                     QString(own).replace(QStringLiteral("Profile 99"), QStringLiteral("Profile %1").arg(++n)));
        state.ResumeTiming();
        if (!s.handler->writeDevice(kKeyboardKey, QStringLiteral("K2.0"), QStringLiteral("66"), QString(), QString(),
                                    QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")))
            state.SkipWithError("write failed");
    }
    device_data_handler::setConfigurationProvider(nullptr);
}
BENCHMARK(BM_WriteDeviceLargeCacheChangedProfile)->Unit(benchmark::kMillisecond);

} // namespace
