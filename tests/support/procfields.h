#pragma once
// One field of a file of /proc/<pid> ("status", "io"), as the kernel keeps it.
#include <QByteArray>
#include <QFile>
#include <QString>

// The text after "key:" on its line, trimmed; empty when there is none.
// pid 0 is this process.
inline QByteArray procField(const char *file, const QByteArray &key, qint64 pid = 0)
{
    const QString process = pid ? QString::number(pid) : QStringLiteral("self");
    QFile f(QStringLiteral("/proc/%1/%2").arg(process, QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    }
    return QByteArray();
}
