#include "clientfiles.h"

#include "core/appglobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The device libraries under every name the library loader tries.
bool isDeviceLibraryName(const QString &name)
{
    static const QRegularExpression library(QStringLiteral("^(lib)?(UsbInterface|7402DirDll)(\\.so(\\..*)?)?$"));
    return library.match(name).hasMatch();
}

bool isOwnName(const QString &name)
{
    static const QStringList fixed = {
        QStringLiteral("oxaclient"),
        QStringLiteral("oxaxpath"),
        QStringLiteral("Updater.exe"),
        QStringLiteral("Updater-new.exe"), // copied over the updater at start
        QStringLiteral("CrashReporter"),
        QStringLiteral("skn.dat"),
        // The engine's look-ups in the program's folder.
        QStringLiteral("libwidevinecdm.so"),
        QStringLiteral("libpepflashplayer.so"),
        QStringLiteral("qtwebengine_dictionaries"),
    };
    // Asked on download threads too: the program's name is taken once.
    static const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return fixed.contains(name) || name == program || isDeviceLibraryName(name);
}

// Where path lies below folder (both clean and absolute), as segments; empty
// when it does not.
QStringList segmentsBelow(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
        return QStringList();
    return path.mid(folder.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

bool isClientOwnEntry(const QStringList &segments)
{
    if (segments.isEmpty())
        return false;
    if (isOwnName(segments.first()))
        return true;
    // The library loader tries its "haswell" folder first on such processors.
    return segments.size() > 1 && segments.first() == QLatin1String("haswell") && isDeviceLibraryName(segments.at(1));
}

bool isClientOwnFile(const QString &path)
{
    const QString given = QDir::cleanPath(appDirPrefix());
    const QString real = QFileInfo(given).canonicalFilePath();
    const QFileInfo info(path);
    const QString target = info.exists() ? info.canonicalFilePath() : QString();
    if (!target.isEmpty() && target == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return true;
    // The path as written, with its folder resolved, and where it leads.
    const QString clean = QDir::cleanPath(path);
    const QFileInfo cleanInfo(clean);
    const QString realFolder = QFileInfo(cleanInfo.path()).canonicalFilePath();
    QStringList candidates = {clean, target};
    if (!realFolder.isEmpty())
        candidates << realFolder + QLatin1Char('/') + cleanInfo.fileName();
    for (const QString &candidate : qAsConst(candidates)) {
        for (const QString &folder : {given, real}) {
            if (!candidate.isEmpty() && isClientOwnEntry(segmentsBelow(folder, candidate)))
                return true;
        }
    }
    return false;
}
