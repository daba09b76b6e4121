/*
 * Creates folder chains, puts a new updater in place of the old one and reads identity and version
 * texts out of a raw table of fixed-size entries. The tasks share no state. The updater copy is
 * retried as a whole, and the new file is removed only once a copy has been committed.
 */
#include "startuptasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

#include <sys/stat.h>

namespace {
const int kTableEntries = 20;
const int kEntrySize = 2105;
const int kIdentityBytes = 40;
const int kVersionOffset = 40;
const int kVersionBytes = 18;

QString textUpToZero(const char *bytes, int max)
{
    int n = 0;
    while (n < max && bytes[n] != '\0')
        ++n;
    return QString::fromUtf8(bytes, n);
}

bool copyOver(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    struct stat st;
    if (::fstat(in.handle(), &st) != 0)
        return false;
    const QByteArray bytes = in.readAll();
    // Written aside and renamed into place: a failed copy never leaves a
    // half-written updater behind. The copy takes the new file's mode, so an
    // updater that could be started still can.
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(bytes) != bytes.size() || !out.flush() || ::fchmod(out.handle(), st.st_mode & 07777) != 0)
        return false;
    return out.commit();
}
} // namespace

void makePath(const QString &path)
{
    QString copy = path;
    if (!copy.endsWith(QLatin1Char('/')))
        copy.append(QLatin1Char('/'));
    QDir dir;
    // Each slash ends a prefix to create, so "/a/b/" makes "/a" and then "/a/b"; the slash added
    // above covers the last folder.
    for (int i = 0; i < copy.size(); ++i) {
        if (copy.at(i) != QLatin1Char('/'))
            continue;
        const QString prefix = copy.left(i);
        if (!prefix.isEmpty() && !dir.exists(prefix))
            dir.mkdir(prefix);
    }
}

bool replaceUpdater(const QString &appFolder, int attempts, int waitMs)
{
    const QString fresh = appFolder + QStringLiteral("/Updater-new.exe");
    if (!QFileInfo::exists(fresh))
        return false;
    // Cutting the eight characters of "-new.exe" gives "Updater.exe".
    const QString target = fresh.left(fresh.size() - 8) + QStringLiteral(".exe");
    for (int i = 0; i < attempts; ++i) {
        if (copyOver(fresh, target)) {
            QFile::remove(fresh);
            return true;
        }
        // There is no wait after the last try: 30 tries at 100 ms sleep 2.9 seconds at most.
        if (i + 1 < attempts)
            QThread::msleep(static_cast<unsigned long>(waitMs));
    }
    return false;
}

QMap<QString, QString> readDeviceRecords(const QByteArray &deviceTable)
{
    QMap<QString, QString> records;
    if (deviceTable.size() < 2)
        return records;
    const int count = qFromLittleEndian<quint16>(deviceTable.constData());
    const int n = qMin(count, kTableEntries);
    for (int i = 0; i < n; ++i) {
        // Entries follow the two-byte count, so entry 1 starts at 2 + 2105 = 2107. Only its first
        // 58 bytes must be present; a table that ends sooner ends the loop.
        const int offset = 2 + i * kEntrySize;
        if (offset + kVersionOffset + kVersionBytes > deviceTable.size())
            break;
        const char *entry = deviceTable.constData() + offset;
        records.insert(textUpToZero(entry, kIdentityBytes),
                       textUpToZero(entry + kVersionOffset, kVersionBytes));
    }
    return records;
}
