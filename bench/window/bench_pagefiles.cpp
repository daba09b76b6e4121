// What a page's file command costs as its input grows: resolving a path of
// many segments below the application folder (should grow linearly up to
// the longest path and stay flat beyond it, where it is refused at once),
// and refusing XML nested deeper than the limit (parsing grows with the
// input; nothing grows with the square of the depth).
#include "core/appglobals.h"
#include "fakeanswer.h"
#include "mainwindow/xmlfilecache.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_ResolvePath(benchmark::State &state)
{
    QTemporaryDir dir;
    setAppDirPrefix(dir.path() + QLatin1Char('/'));
    const QString path = QStringLiteral("a/").repeated(int(state.range(0)) / 2) + QStringLiteral("x.xml");
    for (auto _ : state)
        benchmark::DoNotOptimize(XmlFileCache::resolveAppPath(path));
    state.SetComplexityN(state.range(0));
    setAppDirPrefix(QString());
}
BENCHMARK(BM_ResolvePath)->RangeMultiplier(4)->Range(64, 4000)->Complexity(benchmark::oN);
BENCHMARK(BM_ResolvePath)->Arg(200000)->Name("BM_ResolvePath/refused");

void BM_ModifyDeepXml(benchmark::State &state)
{
    QTemporaryDir dir;
    setAppDirPrefix(dir.path() + QLatin1Char('/'));
    const int depth = int(state.range(0));
    const QVariantMap args{{QStringLiteral("FilePath"), QStringLiteral("deep.xml")},
                           {QStringLiteral("ContentStr"),
                            QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth)}};
    XmlFileCache cache;
    for (auto _ : state) {
        auto answer = makeFakeAnswer();
        cache.modifyFileFromStr(args, answer);
        benchmark::DoNotOptimize(answer->answers.size());
    }
    state.SetComplexityN(depth);
    setAppDirPrefix(QString());
}
BENCHMARK(BM_ModifyDeepXml)->RangeMultiplier(10)->Range(100, 200000)->Unit(benchmark::kMillisecond);

} // namespace
