/*
 * Decides whether a path names, or leads to, one of the client's own files. isClientOwnFile tests
 * the path as written and, if it exists, the file behind its links; either counts when it lies
 * directly in the application folder and isOwnName knows its name. The running program is also
 * matched by its real path, wherever that is.
 */
#include "clientfiles.h"

#include "core/appglobals.h"
#include "mainwindow/xpathevaluator.h"
#include "update/updatedlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Exact and case-sensitive: libUsbInterface.so.1 matches, UsbInterface2.so does not.
bool isOwnName(const QString &name)
{
    // The device libraries under every name the library loader tries.
    static const QRegularExpression library(QStringLiteral("^(lib)?(UsbInterface|7402DirDll)(\\.so(\\..*)?)?$"));
    const QStringList programs = {
        QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
        QFileInfo(XPathEvaluator::program()).fileName(),
        QFileInfo(updaterProgramPath()).fileName(),
        QStringLiteral("Updater-new.exe"), // copied over the updater at start
        QStringLiteral("CrashReporter"),
        QStringLiteral("skn.dat"),
    };
    return programs.contains(name) || library.match(name).hasMatch();
}

} // namespace

bool isClientOwnFile(const QString &path)
{
    const QString folder = QFileInfo(appDirPrefix()).canonicalFilePath();
    const QFileInfo info(path);
    const QString real = info.exists() ? info.canonicalFilePath() : QString();
    if (!real.isEmpty() && real == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return true;
    // A file that does not exist yet is judged by folder and name, so creating Updater-new.exe
    // there counts too. cleanPath turns sub/../skn.dat into skn.dat before the folders are
    // compared.
    for (const QString &candidate : {QDir::cleanPath(path), real}) {
        if (candidate.isEmpty())
            continue;
        const QFileInfo file(candidate);
        if (!folder.isEmpty() && QFileInfo(file.path()).canonicalFilePath() == folder && isOwnName(file.fileName()))
            return true;
    }
    return false;
}
