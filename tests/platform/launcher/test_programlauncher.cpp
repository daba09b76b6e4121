// Desktop programs started for a macro get none of the client's descriptors.
#include "platform/programlauncher.h"

#include "../../support/fdprobe.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

TEST(ProgramLauncher, ADesktopProgramGetsOnlyTheStandardDescriptors)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // The last calculator the table tries, alone on the search path.
    const QString calc = bin.path() + QStringLiteral("/xcalc");
    ASSERT_TRUE(installProbe(calc));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));

    // A descriptor that a child would inherit, as the engine's own files are.
    const int held = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 3);
    const bool started = platform::startWindowsProgram(QStringLiteral("calc.exe"));
    qputenv("PATH", path);
    ASSERT_TRUE(started);

    ProbeReport report;
    ASSERT_TRUE(waitForProbe(calc, &report));
    ::close(held);
    EXPECT_EQ(report.descriptors, (QList<int>{0, 1, 2}));
}
