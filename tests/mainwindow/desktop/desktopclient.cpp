#include "desktopclient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

// Port 0 lets the system choose. The server closes on return, which frees the number for the
// client to bind later.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString driverScript()
{
    // The macro must be a string literal, as it is joined to the path at compile time. An
    // unreadable file gives an empty script.
    QFile f(QStringLiteral(OXA_SOURCE_DIR "/tests/mainwindow/desktop/pagedriver.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

DesktopClient::DesktopClient(const DesktopSession &desktop)
{
    appDir = sandbox.root() + QStringLiteral("/app");
    makeAppFolder(appDir);
    env = sandbox.environment();
    env.insert(QStringLiteral("DISPLAY"), desktop.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Lets the info messages of the js category through, so that what pages write to their console
    // reaches client.out.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.info=true"));
    for (const QString &name : {QStringLiteral("BROWSER"), QStringLiteral("DEFAULT_BROWSER"),
                                QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("DESKTOP_SESSION")})
        env.remove(name);
    // No session bus: one that is not there, so that nothing starts one on
    // the test's display (the tray then docks into the X notification area).
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + sandbox.root() + QStringLiteral("/no-session-bus"));
    // The desktop's handler for addresses: a stand-in that notes what it got.
    const QString bin = sandbox.root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (opener.open(QIODevice::WriteOnly)) {
        // "$*" joins the arguments with spaces and ">>" appends, so each call adds one line and
        // earlier ones stay.
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (sandbox.root() + QStringLiteral("/opened.log")).toUtf8()
                     + "\"\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    m_port = freePort();
    env.insert(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(m_port));
}

DesktopClient::~DesktopClient()
{
    // This runs before the members are destroyed, so the client has been killed before the sandbox
    // goes.
    if (running()) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool DesktopClient::start(const QStringList &args)
{
    // A second start() drops the former QProcess, which kills a client still running, and empties
    // client.out, so output() covers the latest start.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(sandbox.cwd());
    // Into a file: a pipe nobody reads would stop the client once full.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(sandbox.root() + QStringLiteral("/client.out"));
    m_process->start(appDir + QStringLiteral("/oxaclient"), args);
    return m_process->waitForStarted(10000);
}

int DesktopClient::startAgain(const QStringList &args, int timeoutMs)
{
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(sandbox.cwd());
    second.setProcessChannelMode(QProcess::MergedChannels);
    // A file of its own: opening client.out again would empty the log of the client already
    // running.
    second.setStandardOutputFile(sandbox.root() + QStringLiteral("/second.out"));
    second.start(appDir + QStringLiteral("/oxaclient"), args);
    if (!second.waitForFinished(timeoutMs)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    // A crash has no exit code of its own and gives -1, as do a failed start and a time-out above.
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

bool DesktopClient::waitForExit(int timeoutMs)
{
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended. Without a process the answer is false.
    return m_process && (m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs));
}

bool DesktopClient::stop(int timeoutMs)
{
    if (!running())
        return false;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    // A client that SIGTERM simply kills counts as CrashExit, so true needs one that handles the
    // signal and exits with 0. After a time-out it is left running, for the destructor to end.
    return m_process->waitForFinished(timeoutMs) && m_process->exitStatus() == QProcess::NormalExit
        && m_process->exitCode() == 0;
}

std::unique_ptr<DevToolsPage> DesktopClient::page(const QString &urlPart, int timeoutMs)
{
    // timeoutMs is handed to connect() and then again to the wait for loading, so the whole call
    // can take longer than that.
    auto page = std::make_unique<DevToolsPage>();
    if (!page->connect(m_port, urlPart, timeoutMs))
        return nullptr;
    // Keeps everything up to the last slash: "a/b/index.html" gives "a/b/". Later pages leave it
    // as it is.
    if (m_localPrefix.isEmpty())
        m_localPrefix = page->url().left(page->url().lastIndexOf(QLatin1Char('/')) + 1);
    const QString driver = driverScript();
    page->addScript(driver);
    // The bridge is there from the document's start, the page's own scripts
    // and controls once it has loaded. A document that replaced the one the
    // driver went into gets it again. The engine lists the page under the
    // address it goes to while the document before is still there.
    const QString ready = QStringLiteral("location.href.indexOf(%1) >= 0 && typeof window.cefQuery === 'function'"
                                         " && !!window.__oxa && document.readyState === 'complete'")
                              .arg(jsString(urlPart));
    // The conditions are tested in a single expression, so one and the same document has to meet
    // them all.
    const bool loaded = QTest::qWaitFor([&] {
        if (page->evaluate(QStringLiteral("!window.__oxa")).toBool())
            page->evaluate(driver);
        return page->evaluate(ready).toBool();
    }, timeoutMs);
    // The pointer must be moved by hand, since a conditional expression is not a plain return of a
    // local. On a time-out the page is destroyed here.
    return loaded ? std::move(page) : nullptr;
}

QString DesktopClient::output() const
{
    QFile f(sandbox.root() + QStringLiteral("/client.out"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool DesktopClient::waitForOutput(const QString &text, int timeoutMs) const
{
    // Each poll reads the whole file again, so text written before the call also counts.
    return QTest::qWaitFor([&] { return output().contains(text); }, timeoutMs);
}

QString DesktopClient::openedLog() const
{
    QFile f(sandbox.root() + QStringLiteral("/opened.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QMap<QString, QByteArray> fileContents(const QString &folder, const QStringList &names)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : names) {
        QFile f(folder + QLatin1Char('/') + name);
        // An empty file gives empty bytes and so differs from the marker, which stands for any
        // file that could not be opened.
        out.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>"));
    }
    return out;
}

QMap<QString, qint64> filesBelow(const QString &folder, const QStringList &skip)
{
    QMap<QString, qint64> out;
    // Hidden and System bring in dot files and broken links. Links to folders are listed but not
    // followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts the folder and one slash: below "/a/b", "/a/b/c/d" becomes "c/d". folder must not
        // end in a slash, or the first letter of each path is lost.
        const QString relative = path.mid(folder.size() + 1);
        bool skipped = false;
        // The added slash keeps a skip of "log" from also hiding "logs".
        for (const QString &s : skip)
            skipped = skipped || relative == s || relative.startsWith(s + QLatin1Char('/'));
        if (!skipped)
            out.insert(relative, it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    return out;
}

QString jsString(const QString &text)
{
    // JSON does the escaping: a"b is written as ["a\"b"], and cutting the two brackets leaves the
    // quoted literal.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

QStringList askPage(DevToolsPage &page, const QString &request, int timeoutMs)
{
    const QString script = QStringLiteral("__oxa.ask(%1, %2)").arg(jsString(request)).arg(timeoutMs);
    QStringList out;
    // The outer wait is 10 seconds longer than the one given to the script, 15000 for 5000, so the
    // script's own time-out can answer first. Numbers are converted apart because toString() gives
    // an empty text for them.
    for (const QJsonValue &v : page.evaluate(script, timeoutMs + 10000).toArray())
        out << (v.isDouble() ? QString::number(v.toDouble()) : v.toString());
    // No array, or an empty one, becomes "lost", so callers can read the first element without a
    // check.
    return out.isEmpty() ? QStringList{QStringLiteral("lost")} : out;
}
