// A 50 MB package from the loopback server: curl fetching the file, our
// downloader fetching and unpacking it, and the unpack floor alone (the
// package reader on a local copy). Target: download + unpack within 1.5 times
// curl plus the floor.
#include "core/appglobals.h"
#include "core/applog.h"
#include "update/commonfiledownloader.h"
#include "update/updatepackage.h"

#include "../../tests/update/packagebuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

// Ten entries of 5 * 1024 * 1024 bytes give 52,428,800 bytes of payload, before whatever the
// package format adds around them.
constexpr int kEntries = 10;
constexpr int kEntrySize = 5 * 1024 * 1024;

struct Setup
{
    // The order matters: the package has to be on disk before the server is asked for it, and the
    // address can be built only once the server has printed its port as its first output line.
    Setup()
    {
        QMap<QString, QByteArray> entries;
        for (int i = 0; i < kEntries; ++i)
            entries.insert(QStringLiteral("data/part%1.bin").arg(i), noise(kEntrySize, quint32(i) + 11));
        package = buildPackage(entries);
        QFile f(serverRoot.path() + QStringLiteral("/pkg.dat"));
        if (!f.open(QIODevice::WriteOnly) || f.write(package) != package.size())
            qFatal("cannot write the package");
        // Closing flushes the buffered bytes, so the server can't serve a shortened file.
        f.close();
        server.setProgram(QStringLiteral(OXA_PYTHON));
        server.setArguments({QStringLiteral(OXA_FIXTURES "/update/loopback_server.py"), serverRoot.path()});
        server.start();
        if (!server.waitForStarted() || !server.waitForReadyRead(10000))
            qFatal("loopback server did not start");
        url = QStringLiteral("http://127.0.0.1:%1/files/pkg.dat").arg(server.readLine().trimmed().toInt());
        setAppDirPrefix(appRoot.path() + QLatin1Char('/'));
        // The log goes to its file as in the client, not to the terminal.
        applog::setLogFile(serverRoot.path() + QStringLiteral("/app.log"));
    }
    // Runs before the members are destroyed, so the server has exited by the time its directory is
    // removed.
    ~Setup()
    {
        server.kill();
        server.waitForFinished();
    }
    QTemporaryDir serverRoot;
    QTemporaryDir appRoot;
    QProcess server;
    QByteArray package;
    QString url;
};

// Built on the first call and shared afterwards. The benchmarks call it ahead of their loops,
// which keeps packing and server start out of the measured time.
Setup &setup()
{
    static Setup s;
    return s;
}

void BM_Curl(benchmark::State &state)
{
    Setup &s = setup();
    const QString out = s.appRoot.path() + QStringLiteral("/curl.dat");
    for (auto _ : state) {
        QProcess curl;
        // The measured time includes starting the curl process, not just the transfer.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), out, s.url});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * s.package.size());
    QFile::remove(out);
}

void BM_DownloadAndUnpack(benchmark::State &state)
{
    Setup &s = setup();
    double fetchMs = 0;
    for (auto _ : state) {
        QThread thread;
        QElapsedTimer clock;
        qint64 fetched = 0;
        int ended = 0;
        bool ok = false;
        // Lives in the benchmark's thread, so end signals emitted from the worker are queued and
        // run here while qWaitFor handles events; ended and ok therefore need no lock.
        QObject context;
        auto *d = new commonFileDownloader(&thread, s.url, QString());
        QObject::connect(d, &commonFileDownloader::downLoadFinished, &context, [&]() { ++ended; ok = true; });
        QObject::connect(d, &commonFileDownloader::downLoadFailed, &context, [&]() { ++ended; });
        // The direct connection reads the clock in the emitting thread as the last part arrives; a
        // queued one would add the delay until delivery. fetched is read only after thread.wait().
        QObject::connect(d, &commonFileDownloader::finishPart, d, [&](qlonglong got, qlonglong total) {
            if (got == total)
                fetched = clock.elapsed();
        }, Qt::DirectConnection);
        clock.start();
        thread.start();
        const bool done = QTest::qWaitFor([&]() { return ended > 0; }, 120000);
        d->deleteLater();
        thread.quit();
        // The lambdas hold references to this round's locals, so the thread must have ended before
        // they go out of scope.
        thread.wait();
        if (!done || !ok)
            state.SkipWithError("download failed");
        fetchMs += fetched;
    }
    // Time until the last part had arrived, before it was written and unpacked.
    state.counters["fetch_ms"] = fetchMs / state.iterations();
    state.SetBytesProcessed(state.iterations() * s.package.size());
}

void BM_UnpackFloor(benchmark::State &state)
{
    Setup &s = setup();
    const QString file = s.appRoot.path() + QStringLiteral("/local.dat");
    for (auto _ : state) {
        // Every round gets a freshly written copy, with the writing left out of the time.
        state.PauseTiming();
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(s.package);
        f.close();
        state.ResumeTiming();
        if (!unpackDownloadedPackage(file, appDirPrefix()))
            state.SkipWithError("unpack failed");
    }
    state.SetBytesProcessed(state.iterations() * s.package.size());
}

} // namespace

// Real time is used because much of the work happens in a child process or another thread, which
// the benchmark thread's CPU time would miss.
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadAndUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UnpackFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
