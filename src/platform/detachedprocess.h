#pragma once
// Starts a program in a session of its own that nothing waits for, and tells
// why when it could not be started: the step that failed and the system's
// error text (Qt 5's detached start reports only "unknown error").
#include <QProcess>
#include <QString>
#include <QStringList>

namespace platform {

// In a child between fork and exec: closes every descriptor above 2 but
// keep (-1 for none), so that the program gets none of the client's files,
// pipes and sockets. Async-signal-safe.
void closeInheritedDescriptors(int keep = -1);

class DetachedProcess
{
public:
    // True once the program runs (its image has replaced the child's).
    bool start(const QString &program, const QStringList &arguments, const QString &workingFolder);

    // FailedToStart after a failed start, UnknownError before any.
    QProcess::ProcessError error() const { return m_error; }
    // Such as "execve: Permission denied" or "chdir: No such file or directory".
    QString errorString() const { return m_errorString; }

private:
    QProcess::ProcessError m_error = QProcess::UnknownError;
    QString m_errorString;
};

} // namespace platform
