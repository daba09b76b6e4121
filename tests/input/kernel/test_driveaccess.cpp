// Whether remapping can work, as the page and app.log hear it: without
// /dev/uinput there is no virtual device and no copy; without the right to
// read the event nodes there is nothing to remap. Each says so, apart from a
// malformed key map.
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
    const char *answer;
    const char *logged;   // the app.log line, or nothing
};
void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

class DriveAccess : public ::testing::TestWithParam<AccessCase>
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
    QString log() const
    {
        QFile file(dir.path() + QStringLiteral("/app.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    Kernel kernel;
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
        EXPECT_EQ(answer, QString::fromUtf8(c.answer));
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
        AccessCase{"usable", 0, true, true, true, "RefreshVirtualDrive success!", nullptr},
        AccessCase{"no uinput", ENOENT, true, true, false,
                   "RefreshVirtualDrive failed: no virtual device, /dev/uinput: No such file or directory",
                   "Application Error: key remapping is off: no virtual device, /dev/uinput: No such file or directory"},
        AccessCase{"uinput not allowed", EACCES, true, true, false,
                   "RefreshVirtualDrive failed: no virtual device, /dev/uinput: Permission denied",
                   "Application Error: key remapping is off: no virtual device, /dev/uinput: Permission denied"},
        AccessCase{"event nodes not readable", 0, false, true, false,
                   "RefreshVirtualDrive failed: no keyboard or mouse can be read, /dev/input/event0: Permission denied",
                   "Application Error: key remapping is off: no keyboard or mouse can be read, /dev/input/event0: "
                   "Permission denied"},
        AccessCase{"no input folder", 0, false, false, false,
                   "RefreshVirtualDrive failed: no keyboard or mouse can be read",
                   "Application Error: key remapping is off: no keyboard or mouse can be read"}),
    [](const ::testing::TestParamInfo<AccessCase> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

} // namespace
