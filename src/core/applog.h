#pragma once
// The program's own log: information-level lines in "app.log", each tagged with
// the source unit (file name without extension) and line number.
#include <QString>

namespace applog {

// Lowest level that is written; 0 is information. Lines below it are dropped.
int minLevel();
void setMinLevel(int level);

// Where the log goes; relative names are taken against the current folder.
// Until it is set, lines go to standard error.
void setLogFile(const QString &path);
QString logFile();

void write(const char *file, int line, const QString &text);

// "application" for ".../core/application.cpp".
QString unitName(const char *file);

} // namespace applog

#define APP_LOG(text) ::applog::write(__FILE__, __LINE__, (text))
