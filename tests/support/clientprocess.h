#pragma once
// Runs the real client in a sandbox of its own: temporary HOME, XDG folders
// and current folder, so that instances of different tests never meet.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ClientSandbox
{
public:
    // The folder holds "home", "run" (private), "cache" and "cwd".
    ClientSandbox();
    ~ClientSandbox();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString cwd() const { return m_dir.path() + QStringLiteral("/cwd"); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
    QString logPath() const { return cwd() + QStringLiteral("/app.log"); }
    // The single-instance socket, in the user's private folder below "cache".
    QString socketPath() const;
    QProcessEnvironment environment() const { return m_env; }
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    void unsetEnv(const QString &name) { m_env.remove(name); }

    // Starts program (the client in the build's application folder when empty).
    QProcess *start(const QString &program = QString(), const QStringList &args = {});

    QString log() const;
    // Waits until the log holds text; false after timeoutMs.
    bool waitForLog(const QString &text, int timeoutMs = 30000) const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QString clientProgram();

// The application folder's files in target, hard-linked where possible so
// that the client and what its pages write stay inside the test's folder.
bool makeAppFolder(const QString &target);
