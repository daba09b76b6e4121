#include "app/pluginpaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

void keepProgramFolderOffPluginPaths()
{
    // Qt adds the program's folder when the application object is made, and
    // then replays on its list what was changed before: a folder taken off
    // the list made before stays off. The folder is put on that list through
    // the variable it is read from once, and taken off again. Qt finds the
    // folder as this does, by the resolved path of the running program.
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (folder.isEmpty())
        return;
    const QByteArray variable = "QT_PLUGIN_PATH";
    const bool had = qEnvironmentVariableIsSet(variable.constData());
    const QByteArray before = qgetenv(variable.constData());
    qputenv(variable.constData(), QFile::encodeName(folder) + (had ? ':' + before : QByteArray()));
    QStringList paths = QCoreApplication::libraryPaths();
    if (had)
        qputenv(variable.constData(), before);
    else
        qunsetenv(variable.constData());
    paths.removeAll(folder);
    QCoreApplication::setLibraryPaths(paths);
}

bool programFolderOffPluginPaths()
{
    const QString folder = QCoreApplication::applicationDirPath();
    if (!QCoreApplication::libraryPaths().contains(folder))
        return true;
    QCoreApplication::removeLibraryPath(folder);
    return false;
}
