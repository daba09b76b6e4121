/*
 * Keeps one process-wide copy of the arguments behind a mutex and looks switches up in it, and
 * converts engine flags between a list and one line of text. Lookups see only what
 * setGlobalCommandLine stored before them.
 */
#include "engine/commandline.h"

#include <QMutex>
#include <QMutexLocker>

namespace engine {

namespace {
QMutex g_lock;
QStringList g_arguments;

bool findSwitch(const QString &name, QString *value)
{
    QMutexLocker lock(&g_lock);
    const QString plain = QStringLiteral("--") + name;
    const QString withValue = plain + QLatin1Char('=');
    for (const QString &a : qAsConst(g_arguments)) {
        if (a == plain) {
            if (value)
                value->clear();
            return true;
        }
        // The equals sign is part of the prefix, so "--port" does not match "--portable=1". The
        // first matching argument wins.
        if (a.startsWith(withValue)) {
            if (value)
                *value = a.mid(withValue.size());
            return true;
        }
    }
    return false;
}
} // namespace

void setGlobalCommandLine(const QStringList &arguments)
{
    QMutexLocker lock(&g_lock);
    g_arguments = arguments;
}

void setGlobalCommandLine(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Takes no lock itself: the other overload does, and the mutex is not recursive.
    setGlobalCommandLine(args);
}

bool hasSwitch(const QString &name)
{
    return findSwitch(name, nullptr);
}

// Empty for a missing switch, for "--name" and for "--name=" alike; hasSwitch tells the first from
// the others.
QString switchValue(const QString &name)
{
    QString v;
    findSwitch(name, &v);
    return v;
}

QStringList splitEngineFlags(const QString &text)
{
    QStringList flags;
    QString flag;
    bool quoted = false;
    // The text --a "--b=c d" gives two flags, --a and --b=c d.
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (!flag.isEmpty())
                flags.append(flag);
            flag.clear();
        } else {
            flag.append(c);
        }
    }
    if (!flag.isEmpty())
        flags.append(flag);
    return flags;
}

QString joinEngineFlags(const QStringList &flags)
{
    QStringList parts;
    for (const QString &f : flags)
        parts.append(f.contains(QLatin1Char(' ')) ? QLatin1Char('"') + f + QLatin1Char('"') : f);
    return parts.join(QLatin1Char(' '));
}

} // namespace engine
