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
    setGlobalCommandLine(args);
}

bool hasSwitch(const QString &name)
{
    return findSwitch(name, nullptr);
}

QString switchValue(const QString &name)
{
    QString v;
    findSwitch(name, &v);
    return v;
}

} // namespace engine
