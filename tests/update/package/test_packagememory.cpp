// Peak memory of both package readers against packages of the most empty
// entries a package may hold: what a reader keeps per entry shows up as growth with the count.
#include "../lzmapackage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Growth a reader may show over unpacking a one-entry package: its buffers
// and the LZMA dictionary, nothing that grows with the entry count (a few
// dozen bytes kept per entry would pass it).
constexpr long kBoundKiB = 4 * 1024;

struct ChildRun {
    int exitCode = -1;
    long peakKiB = 0;
};

// Runs the unpack tool on package: its exit code and peak resident memory.
ChildRun unpackInChild(const char *reader, const QString &package, const QString &target)
{
    QDir().mkpath(target);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Under AddressSanitizer freed memory is held back for a while; that is
    // the tool's memory, not the reader's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=0"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(OXA_UNPACK_TOOL), {QString::fromLatin1(reader), package, target});
    ChildRun run;
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.peakKiB = tool.readAllStandardOutput().trimmed().toLong();
    return run;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

class PackageMemory : public testing::TestWithParam<const char *>
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The reader's peak for a package made of payload, over its peak for a
    // package of one entry.
    long growthKiB(const QByteArray &payload, int expectedExit)
    {
        writeFile(dir.path() + QStringLiteral("/small.dat"), packPayload(small(), 1));
        const ChildRun base = unpackInChild(GetParam(), dir.path() + QStringLiteral("/small.dat"), dir.path() + QStringLiteral("/base"));
        EXPECT_EQ(base.exitCode, 0);
        writeFile(dir.path() + QStringLiteral("/bomb.dat"), packPayload(payload, 1));
        const ChildRun bomb = unpackInChild(GetParam(), dir.path() + QStringLiteral("/bomb.dat"), dir.path() + QStringLiteral("/out"));
        EXPECT_EQ(bomb.exitCode, expectedExit);
        return bomb.peakKiB - base.peakKiB;
    }

    static QByteArray small()
    {
        PayloadStream s(1);
        s.add(QStringLiteral("a"), QByteArray());
        return s.bytes();
    }

    QTemporaryDir dir;
};

// As many empty entries as a package may hold, the last one refused: the
// reader goes through all of them before it can know, and writes nothing.
TEST_P(PackageMemory, ManyEntriesCostNoMemoryPerEntry)
{
    const quint32 count = 200000;
    PayloadStream s(count);
    for (quint32 i = 0; i + 1 < count; ++i)
        s.add(QStringLiteral("e"), QByteArray());
    s.add(QStringLiteral("../out.txt"), QByteArray());
    const long growth = growthKiB(s.bytes(), 1);
    EXPECT_LT(growth, kBoundKiB) << "peak grew by " << growth << " KiB";
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/out/e")));
}

INSTANTIATE_TEST_SUITE_P(Readers, PackageMemory, testing::Values("startup", "download"));

} // namespace
