// Unpacking a package of about 20 MB against the floor: decoding the same raw
// LZMA1 stream and hashing it with the libraries directly.
#include "core/applog.h"
#include "update/updatepackage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kFiles = 40;
constexpr int kFileSize = 512 * 1024;

// Text-like content: words picked by a fixed generator, so that the
// compressor has real work and the result is the same on every run.
QByteArray fileContent(quint32 seed)
{
    static const char *const words[] = {"device", "profile", "key", "macro", "light", "value",
                                        "<div>", "</div>", "class=", "0x1F,", "index", "mouse",
                                        "keyboard", "function", "return", "\n", "  ", "dpi"};
    QByteArray b;
    b.reserve(kFileSize);
    while (b.size() < kFileSize) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 28) == 0)
            b.append(char(seed >> 16));
        else
            b.append(words[(seed >> 16) % (sizeof words / sizeof *words)]);
        b.append(' ');
    }
    b.truncate(kFileSize);
    return b;
}

struct Package {
    QByteArray bytes;
    qint64 unpacked = 0;
};

const Package &package()
{
    static const Package pkg = [] {
        QByteArray payload;
        {
            QDataStream out(&payload, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_1);
            out << QStringLiteral("1.0") << quint32(kFiles);
            for (int i = 0; i < kFiles; ++i) {
                const QByteArray data = fileContent(quint32(i) + 1);
                out << QStringLiteral("folder%1/file%2.html").arg(i % 4).arg(i) << quint32(data.size()) << data;
            }
        }
        lzma_options_lzma opt;
        lzma_lzma_preset(&opt, 6);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint8_t props[5];
        lzma_properties_encode(&filters[0], props);
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_raw_encoder(&strm, filters) != LZMA_OK)
            std::abort();
        std::vector<uint8_t> packed(size_t(payload.size()) + 65536);
        strm.next_in = reinterpret_cast<const uint8_t *>(payload.constData());
        strm.avail_in = size_t(payload.size());
        strm.next_out = packed.data();
        strm.avail_out = packed.size();
        if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END)
            std::abort();
        packed.resize(strm.total_out);
        lzma_end(&strm);

        Package p;
        p.unpacked = payload.size();
        QByteArray checked(reinterpret_cast<const char *>(props), 5);
        const qint32 size = qint32(payload.size());
        for (int i = 0; i < 4; ++i)
            checked.append(char((size >> (8 * i)) & 0xFF));
        checked.append(reinterpret_cast<const char *>(packed.data()), int(packed.size()));
        p.bytes = QByteArray(128, '\0') + QCryptographicHash::hash(checked, QCryptographicHash::Sha1) + checked;
        return p;
    }();
    return pkg;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        std::abort();
}

void BM_Floor(benchmark::State &state)
{
    const Package &p = package();
    const auto *bytes = reinterpret_cast<const uint8_t *>(p.bytes.constData());
    std::vector<uint8_t> out(size_t(p.unpacked));
    for (auto _ : state) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArray::fromRawData(p.bytes.constData() + 148, p.bytes.size() - 148), QCryptographicHash::Sha1);
        if (std::memcmp(digest.constData(), bytes + 128, 20) != 0)
            std::abort();
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream strm = LZMA_STREAM_INIT;
        if (lzma_properties_decode(&filters[0], nullptr, bytes + 148, 5) != LZMA_OK
            || lzma_raw_decoder(&strm, filters) != LZMA_OK)
            std::abort();
        std::free(filters[0].options);
        strm.next_in = bytes + 157;
        strm.avail_in = size_t(p.bytes.size() - 157);
        strm.next_out = out.data();
        strm.avail_out = out.size();
        while (strm.avail_out > 0 && lzma_code(&strm, LZMA_FINISH) == LZMA_OK) {
        }
        lzma_end(&strm);
        if (strm.avail_out != 0)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["package_MB"] = double(p.bytes.size()) / 1e6;
    state.counters["unpacked_MB"] = double(p.unpacked) / 1e6;
    state.SetBytesProcessed(state.iterations() * p.unpacked);
}

void BM_StartupReader(benchmark::State &state)
{
    const Package &p = package();
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/skn.dat");
    writeFile(file, p.bytes);
    for (auto _ : state) {
        if (!unpackPackageFile(file, dir.path() + QStringLiteral("/out")))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * p.unpacked);
}

void BM_DownloadReader(benchmark::State &state)
{
    const Package &p = package();
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/update.dat");
    for (auto _ : state) {
        state.PauseTiming();
        writeFile(file, p.bytes);
        state.ResumeTiming();
        if (!unpackDownloadedPackage(file, dir.path() + QStringLiteral("/")))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * p.unpacked);
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StartupReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DownloadReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    applog::setMinLevel(1); // the download reader logs every path it reads
    package(); // built once, outside every timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
