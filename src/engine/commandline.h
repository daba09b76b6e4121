#pragma once
// The browser process's command line as the engine reads it (switches of the
// form --name or --name=value), and the engine's own flags as its environment
// variable carries them.
#include <QString>
#include <QStringList>

namespace engine {

void setGlobalCommandLine(const QStringList &arguments);
void setGlobalCommandLine(int argc, char **argv);
bool hasSwitch(const QString &name);
QString switchValue(const QString &name);

// The flags in the engine's environment variable, read as the engine reads
// them: spaces part them, double quotes group (spaces included) and are
// dropped. Empty flags are left out.
QStringList splitEngineFlags(const QString &text);
// The text that splitEngineFlags reads back as flags; a flag with a space is
// quoted. Flags cannot hold a double quote.
QString joinEngineFlags(const QStringList &flags);

} // namespace engine
