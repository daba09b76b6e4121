// Unpacking against the floor (decoding the same raw LZMA1 stream and hashing
// it with the libraries directly): a package of about 20 MB in 40 files, and
// one of 100,000 small files. Targets: the first within 1.3 times its floor,
// the second at least as many unpacked bytes per second as the first.
// BM_FilesAlone shows what writing the same files costs by itself. The
// readers' times over the floor's are printed as ratios at the end.
#include "core/applog.h"
#include "update/updatepackage.h"

#include "../../tests/update/lzmapackage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kFiles = 40;
constexpr int kFileSize = 512 * 1024;
constexpr int kSmallFiles = 100000;
constexpr int kSmallFileSize = 1024;

// Text-like content: words picked by a fixed generator, so that the
// compressor has real work and the result is the same on every run.
QByteArray fileContent(quint32 seed, int size)
{
    static const char *const words[] = {"device", "profile", "key", "macro", "light", "value",
                                        "<div>", "</div>", "class=", "0x1F,", "index", "mouse",
                                        "keyboard", "function", "return", "\n", "  ", "dpi"};
    QByteArray b;
    b.reserve(size);
    while (b.size() < size) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 28) == 0)
            b.append(char(seed >> 16));
        else
            b.append(words[(seed >> 16) % (sizeof words / sizeof *words)]);
        b.append(' ');
    }
    b.truncate(size);
    return b;
}

struct Package {
    QByteArray bytes;
    qint64 unpacked = 0;
    int files = 0;
    int fileSize = 0;
    int folders = 0;
};

// Files of one folder follow each other, as packing a folder tree lists them.
QString entryName(int i, int files, int folders)
{
    return QStringLiteral("folder%1/file%2.html").arg(qint64(i) * folders / files).arg(i);
}

Package makePackage(int files, int fileSize, int folders)
{
    PayloadStream payload{quint32(files)};
    for (int i = 0; i < files; ++i)
        payload.add(entryName(i, files, folders), fileContent(quint32(i) + 1, fileSize));
    Package p;
    p.unpacked = payload.bytes().size();
    p.bytes = packPayload(payload.bytes());
    p.files = files;
    p.fileSize = fileSize;
    p.folders = folders;
    return p;
}

// About 20 MB in 40 files.
const Package &package()
{
    static const Package pkg = makePackage(kFiles, kFileSize, 4);
    return pkg;
}

// The same kind of content in 100,000 small files.
const Package &smallFiles()
{
    static const Package pkg = makePackage(kSmallFiles, kSmallFileSize, 100);
    return pkg;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        std::abort();
}

using PackageOf = const Package &(*)();

void BM_Floor(benchmark::State &state, PackageOf which)
{
    const Package &p = which();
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

void BM_StartupReader(benchmark::State &state, PackageOf which)
{
    const Package &p = which();
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/skn.dat");
    writeFile(file, p.bytes);
    for (auto _ : state) {
        if (!unpackPackageFile(file, dir.path() + QStringLiteral("/out")))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * p.unpacked);
}

void BM_DownloadReader(benchmark::State &state, PackageOf which)
{
    const Package &p = which();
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

// What the file system costs alone: the package's files written from memory
// with bare system calls, as often as a reader writes them.
void BM_FilesAlone(benchmark::State &state, PackageOf which)
{
    const Package &p = which();
    std::vector<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < p.files; ++i)
        files.emplace_back(QFile::encodeName(entryName(i, p.files, p.folders)), fileContent(quint32(i) + 1, p.fileSize));
    QTemporaryDir dir;
    const int root = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    for (int f = 0; f < p.folders; ++f)
        ::mkdirat(root, QByteArray("folder" + QByteArray::number(f)).constData(), 0777);
    for (auto _ : state) {
        for (const auto &file : files) {
            const int fd = ::openat(root, file.first.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, file.second.constData(), size_t(file.second.size())) != file.second.size())
                std::abort();
            ::close(fd);
        }
    }
    ::close(root);
    state.SetBytesProcessed(state.iterations() * p.unpacked);
}

// Wall time: the readers wait for the file system as well.
BENCHMARK_CAPTURE(BM_Floor, large, &package)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartupReader, large, &package)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadReader, large, &package)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FilesAlone, large, &package)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Floor, small_files, &smallFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_StartupReader, small_files, &smallFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_DownloadReader, small_files, &smallFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_FilesAlone, small_files, &smallFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The console's report, and each benchmark's wall and processor time kept
// for the ratios: the least of its repetitions (--benchmark_repetitions),
// the one that other work on the machine disturbed least.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto it = m_times.find(run.run_name.function_name);
            const Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (it == m_times.end()) {
                m_times[run.run_name.function_name] = t;
            } else {
                it->second.wall = std::min(it->second.wall, t.wall);
                it->second.cpu = std::min(it->second.cpu, t.cpu);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        for (const char *package : {"large", "small_files"}) {
            const auto floor = m_times.find(std::string("BM_Floor/") + package);
            if (floor == m_times.end() || floor->second.wall <= 0 || floor->second.cpu <= 0)
                continue;
            for (const char *reader : {"BM_StartupReader", "BM_DownloadReader"}) {
                const auto it = m_times.find(std::string(reader) + "/" + package);
                if (it == m_times.end())
                    continue;
                std::printf("%s %s: %.2f times the floor in wall time (%.1f ms against %.1f ms), %.2f in processor "
                            "time (%.1f ms against %.1f ms)\n",
                            reader, package, it->second.wall / floor->second.wall, it->second.wall, floor->second.wall,
                            it->second.cpu / floor->second.cpu, it->second.cpu, floor->second.cpu);
            }
        }
    }

private:
    struct Times
    {
        double wall;
        double cpu;
    };
    std::map<std::string, Times> m_times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    applog::setMinLevel(1); // the download reader logs every path it reads
    // Built once, outside every timing.
    package();
    smallFiles();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
