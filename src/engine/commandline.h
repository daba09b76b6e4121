#pragma once
// The browser process's command line as the engine reads it: switches of the
// form --name or --name=value.
#include <QString>
#include <QStringList>

namespace engine {

void setGlobalCommandLine(const QStringList &arguments);
void setGlobalCommandLine(int argc, char **argv);
bool hasSwitch(const QString &name);
QString switchValue(const QString &name);

} // namespace engine
