#pragma once
// One field of a file of /proc/self ("status", "io"), as the kernel keeps it.
#include <QByteArray>
#include <QFile>
#include <QString>

// The text after "key:" on its line, trimmed; empty when there is none.
inline QByteArray procSelfField(const char *file, const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/self/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    }
    return QByteArray();
}
