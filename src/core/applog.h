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

// file is a source path or a unit name; the line shows its unitName().
void write(const char *file, int line, const QString &text);

// "application" for ".../core/application.cpp"; a bare unit name stays as it is.
QString unitName(const char *file);

// A text that a page or the network chose, cut for a log line: at most max
// characters, and the length of the whole when it was cut.
QString excerpt(const QString &text, int max = 300);

} // namespace applog

// A source file that is one part of a larger unit logs under that unit's
// name: it defines APP_LOG_UNIT (such as "window") before its includes.
#ifndef APP_LOG_UNIT
#define APP_LOG_UNIT __FILE__
#endif

#define APP_LOG(text) ::applog::write(APP_LOG_UNIT, __LINE__, (text))
