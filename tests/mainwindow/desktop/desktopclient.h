#pragma once
// The real client on a DesktopSession, from a private copy of the
// application folder, with its pages open to the test through the engine's
// remote debugging port.
#include "../../support/clientprocess.h"
#include "desktopsession.h"
#include "../../support/devtoolspage.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>

// Readable texts in test messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class DesktopClient
{
public:
    explicit DesktopClient(const DesktopSession &desktop);
    ~DesktopClient();

    bool start(const QStringList &args = {});
    // Starts the client once more beside the running one, as a user would,
    // and waits for that second start to end; its exit code, -1 when it did not.
    int startAgain(const QStringList &args = {}, int timeoutMs = 60000);
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    // Ends the client as the session does (SIGTERM); true when it ended by itself.
    bool stop(int timeoutMs = 30000);
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process ? m_process->exitCode() : -1; }
    QProcess::ExitStatus exitStatus() const { return m_process ? m_process->exitStatus() : QProcess::CrashExit; }

    // The page whose address holds urlPart, with the test driver in it.
    std::unique_ptr<DevToolsPage> page(const QString &urlPart, int timeoutMs = 60000);
    // The first page's address: its folder is where the local pages are.
    QString localPrefix() const { return m_localPrefix; }
    quint16 port() const { return m_port; }

    QString output() const;
    bool waitForOutput(const QString &text, int timeoutMs) const;

    ClientSandbox sandbox;
    QString appDir;
    QProcessEnvironment env; // the client's, set up by the constructor
    // What the stand-in desktop handler ("xdg-open") was asked to open.
    QString openedLog() const;

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_localPrefix;
};

// Each named file's bytes in folder; "<absent>" for one that is not there.
QMap<QString, QByteArray> fileContents(const QString &folder, const QStringList &names);

// Every path below folder, relative, with its size (-1 for a folder); none
// at or below the relative paths in skip.
QMap<QString, qint64> filesBelow(const QString &folder, const QStringList &skip = {});

// text as a JavaScript string literal.
QString jsString(const QString &text);

// Asks the page (through the driver) and returns ["S"|"F"|"none", text].
QStringList askPage(DevToolsPage &page, const QString &request, int timeoutMs = 5000);
