#include "engine/profileclose.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <QWebEngineProfile>

namespace engine {

namespace {

// How many files this process holds open below any of the folders (given
// as canonical paths).
int openFilesBelow(const QStringList &folders)
{
    if (folders.isEmpty())
        return 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int open = 0;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        for (const QString &folder : folders)
            if (target.startsWith(folder + QLatin1Char('/'))) {
                ++open;
                break;
            }
    }
    return open;
}

} // namespace

bool deleteProfileAndWaitForStores(QWebEngineProfile *profile, int timeoutMs)
{
    if (!profile)
        return true;
    QStringList folders;
    if (!profile->isOffTheRecord()) {
        for (const QString &path : {profile->persistentStoragePath(), profile->cachePath()}) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (!canonical.isEmpty() && !folders.contains(canonical))
                folders.append(canonical);
        }
    }
    delete profile;
    // The engine closes the stores without the GUI thread; nothing here
    // needs its events, and none run during the wait.
    QElapsedTimer waited;
    waited.start();
    while (openFilesBelow(folders) > 0) {
        if (waited.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace engine
