// Whether remapping can work, as the page and app.log hear it: without
// /dev/uinput there is no virtual device and no copy; without the right to
// read the event nodes, or with every one held by another program, there is
// nothing to remap. The page hears failure, app.log why.
#include "../support/fakekernel.h"
#include "../support/inputtestsupport.h"

#include "core/applog.h"
#include "input/macrotaskhost.h"
#include "platform/hidlayer.h"
#include "platform/strokefilter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using fakekernel::DeviceSpec;
using fakekernel::Kernel;

namespace {

const QString kMap = QStringLiteral("<map>") + inputtest::keyRow(30, 0, 1, "A") + QStringLiteral("</map>");
const QString kMalformed = QStringLiteral("<map>");

struct AccessCase
{
    const char *name;
    int uinputError;      // opening /dev/uinput fails with it
    bool nodesReadable;   // the user may read the event nodes
    bool inputFolder;     // the system has /dev/input, with the devices in it
    bool ok;              // the answer to a well-formed map
    const char *logged;   // the app.log line, or nothing
};
void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

QString answerText(bool ok)
{
    return ok ? QStringLiteral("RefreshVirtualDrive success!") : QStringLiteral("RefreshVirtualDrive failed!");
}

class RemapAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::setHidLayer(platform::makeLinuxHidLayer());
        platform::setFilterContextFactory(nullptr);
        applog::setLogFile(dir.path() + QStringLiteral("/app.log"));
    }
    void TearDown() override
    {
        applog::setLogFile(QString());
        platform::setHidLayer(nullptr);
    }
    // Another program opens the node and grabs it; answers its file.
    static int holdElsewhere(const QByteArray &path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::ioctl(fd, EVIOCGRAB, 1) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // As the application starts remapping.
    static void start(MacroTaskHost &host)
    {
        testing::internal::CaptureStdout();
        host.connectVMulti();
        testing::internal::GetCapturedStdout();
        host.restartVirtualDrive();
    }
    QString log() const
    {
        QFile file(dir.path() + QStringLiteral("/app.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    Kernel kernel;
};

class DriveAccess : public RemapAccess, public ::testing::WithParamInterface<AccessCase>
{
};

TEST_P(DriveAccess, ThePageAndTheLogHearWhyRemappingIsOff)
{
    const AccessCase &c = GetParam();
    kernel.setUinputError(c.uinputError);
    if (!c.inputFolder)
        kernel.removeInputFolder();
    for (DeviceSpec shape : {DeviceSpec::keyboard("Kbd"), DeviceSpec::mouse("Mouse")}) {
        shape.readable = c.nodesReadable;
        if (c.inputFolder)
            kernel.plug(shape);
    }
    {
        // As the application starts it.
        MacroTaskHost host;
        testing::internal::CaptureStdout();
        host.connectVMulti();
        testing::internal::GetCapturedStdout();
        if (host.GetVirtualDeviceStatus())
            host.restartVirtualDrive();

        QString answer;
        EXPECT_EQ(host.refreshVirtualDrive(kMap, &answer), c.ok);
        EXPECT_EQ(answer, answerText(c.ok));
        EXPECT_FALSE(host.refreshVirtualDrive(kMalformed, &answer));
        EXPECT_EQ(answer, QStringLiteral("RefreshVirtualDrive failed!"));
    }
    if (c.logged)
        EXPECT_TRUE(log().contains(QString::fromUtf8(c.logged))) << log().toStdString();
    else
        EXPECT_FALSE(log().contains(QStringLiteral("Application Error"))) << log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveAccess,
    ::testing::Values(
        AccessCase{"usable", 0, true, true, true, nullptr},
        AccessCase{"no uinput", ENOENT, true, true, false,
                   "Application Error: key remapping is off: no virtual device, /dev/uinput: No such file or directory"},
        AccessCase{"uinput not allowed", EACCES, true, true, false,
                   "Application Error: key remapping is off: no virtual device, /dev/uinput: Permission denied"},
        AccessCase{"event nodes not readable", 0, false, true, false,
                   "Application Error: key remapping is off: no keyboard or mouse can be read, /dev/input/event0: "
                   "Permission denied"},
        AccessCase{"no input folder", 0, false, false, false,
                   "Application Error: key remapping is off: no keyboard or mouse can be read"}),
    [](const ::testing::TestParamInfo<AccessCase> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Another program holds the keyboard (EVIOCGRAB answers EBUSY): nothing is
// remapped, and app.log says who has it. Once it lets go, the keyboard is
// taken at the next refresh, or by the filter's own look before that.
struct HeldCase
{
    const char *name;
    bool refresh; // the page refreshes right after the other program lets go
};
void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class HeldElsewhere : public RemapAccess, public ::testing::WithParamInterface<HeldCase>
{
};

TEST_P(HeldElsewhere, AKeyboardAnotherProgramHeldIsTakenOnceItLetsGo)
{
    const int keyboard = kernel.plug(DeviceSpec::keyboard("Kbd"));
    const QString path = QStringLiteral("/dev/input/event%1").arg(keyboard);
    const int other = holdElsewhere(path.toUtf8());
    ASSERT_GE(other, 0);
    MacroTaskHost host;
    start(host);

    QString answer;
    EXPECT_FALSE(host.refreshVirtualDrive(kMap, &answer));
    EXPECT_EQ(answer, answerText(false));
    EXPECT_TRUE(log().contains(path + QStringLiteral(" (Kbd) is held by another program"))) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("key remapping is off: no keyboard or mouse can be taken, ") + path
                               + QStringLiteral(" is held by another program")))
        << log().toStdString();
    EXPECT_TRUE(kernel.grabbed(keyboard));

    ASSERT_EQ(::ioctl(other, EVIOCGRAB, 0), 0); // it lets go
    if (GetParam().refresh) {
        EXPECT_TRUE(host.refreshVirtualDrive(kMap, &answer));
        EXPECT_EQ(answer, answerText(true));
    }
    EXPECT_TRUE(fakekernel::eventually([&] { return kernel.grabbed(keyboard); }));
    EXPECT_TRUE(fakekernel::eventually([&] { return log().contains(path + QStringLiteral(" (Kbd) is taken")); }))
        << log().toStdString();
    kernel.key(keyboard, KEY_A, 1); // now the filter's
    EXPECT_TRUE(kernel.waitRead(keyboard));
    EXPECT_TRUE(kernel.systemEvents(keyboard).empty());
    ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldElsewhere,
                         ::testing::Values(HeldCase{"next_refresh", true}, HeldCase{"filter_looks_again", false}),
                         [](const ::testing::TestParamInfo<HeldCase> &info) { return info.param.name; });

// The keyboard another program held is unplugged, and the next one plugged
// gets its node's name: that one is taken and remapped.
TEST_F(RemapAccess, AKeyboardOnTheNodeOfAHeldOneThatWentIsTaken)
{
    const int held = kernel.plug(DeviceSpec::keyboard("Kbd"));
    const QByteArray path = QStringLiteral("/dev/input/event%1").arg(held).toUtf8();
    const int other = holdElsewhere(path);
    ASSERT_GE(other, 0);
    MacroTaskHost host;
    start(host);
    EXPECT_FALSE(host.refreshVirtualDrive(kMap));

    kernel.unplug(held);
    ::close(other);
    const int keyboard = kernel.plug(DeviceSpec::keyboard("Kbd"));
    const int named = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(named, 0) << "the new keyboard has the gone one's node";
    ::close(named);
    EXPECT_TRUE(fakekernel::eventually([&] { return kernel.grabbed(keyboard); }));
    QString answer;
    EXPECT_TRUE(host.refreshVirtualDrive(kMap, &answer));
    EXPECT_EQ(answer, answerText(true));
    kernel.key(keyboard, KEY_A, 1); // the filter's
    EXPECT_TRUE(kernel.waitRead(keyboard));
    EXPECT_TRUE(kernel.systemEvents(keyboard).empty());
}

} // namespace
