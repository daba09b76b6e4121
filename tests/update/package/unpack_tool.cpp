// Unpacks one package in a process of its own and prints the process's peak
// resident memory in KiB (VmHWM: the memory of this program image alone; the
// resource usage of a child also counts the parent's memory before exec).
//   unpack_tool startup|download PACKAGE TARGET
#include "core/applog.h"
#include "update/updatepackage.h"

#include "../../support/procfields.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

long peakResidentKiB()
{
    const QByteArray kib = procField("status", "VmHWM").split(' ').first();
    return kib.isEmpty() ? -1 : kib.toLong();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    QCoreApplication app(argc, argv);
    applog::setMinLevel(1);
    const QString package = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    const bool ok = std::strcmp(argv[1], "startup") == 0 ? unpackPackageFile(package, target)
                                                          : unpackDownloadedPackage(package, target + QLatin1Char('/'));
    std::printf("%ld\n", peakResidentKiB());
    return ok ? 0 : 1;
}
