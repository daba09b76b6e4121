/*
 * Formats each message as one line and appends it to the log file, or to standard error while no
 * path is set. One mutex guards the path and the level and stays held through the write, so lines
 * from several threads do not mix.
 */
#include "applog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace applog {
namespace {

QMutex &logMutex()
{
    // Built on first use, so a line logged while other files' static objects are constructed finds
    // a ready mutex.
    static QMutex m;
    return m;
}

QString &path()
{
    static QString p;
    return p;
}

int &level()
{
    static int l = 0;
    return l;
}

// Control characters that texts from pages, packages and servers carry are
// written as \xNN: a NUL would make the file binary to every reader, and a
// line end would start a line of the text's own making.
QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

int minLevel()
{
    QMutexLocker lock(&logMutex());
    return level();
}

void setMinLevel(int l)
{
    QMutexLocker lock(&logMutex());
    level() = l;
}

void setLogFile(const QString &p)
{
    QMutexLocker lock(&logMutex());
    path() = p;
}

QString logFile()
{
    QMutexLocker lock(&logMutex());
    return path();
}

QString unitName(const char *file)
{
    QString name = QString::fromUtf8(file);
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // The cut is at the first dot, so "a.b.cpp" gives "a"; a name that starts with its first dot
    // is kept whole rather than emptied.
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name;
}

void write(const char *file, int line, const QString &text)
{
    QMutexLocker lock(&logMutex());
    // Read directly: minLevel() would lock the same non-recursive mutex again and hang.
    if (level() > 0)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // The text goes in last, because a "%1" inside it would otherwise be replaced by a later
    // arg().
    const QString lineText = QStringLiteral("[%1/%2:%3:INFO:%4(%5)] %6\n")
                                 .arg(::getpid())
                                 .arg(now.toString(QStringLiteral("MMdd/hhmmss.zzz")))
                                 .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()) & 0xffff)
                                 .arg(unitName(file))
                                 .arg(line)
                                 .arg(oneLine(text));
    const QByteArray bytes = lineText.toUtf8();
    if (path().isEmpty()) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        return;
    }
    // Opened afresh for each line and closed on return; when opening fails, the line is dropped.
    QFile f(path());
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(bytes);
}

QString excerpt(const QString &text, int max)
{
    if (text.size() <= max)
        return text;
    return text.left(max) + QStringLiteral("... (%1 characters)").arg(text.size());
}

} // namespace applog
