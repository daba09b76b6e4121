/*
 * Builds a temporary folder tree and an environment pointing into it, starts programs there and
 * keeps them until the sandbox is destroyed. A program gets the environment as it stands at
 * start(), so changes have to be made before. waitForLog() follows the client by reading its whole
 * log file again at each poll.
 */
#include "clientprocess.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

QString clientProgram()
{
    return QStringLiteral(OXA_APP_DIR "/oxaclient");
}

ClientSandbox::ClientSandbox()
    : m_dir(QDir::tempPath() + QStringLiteral("/oxa-XXXXXX"))
    , m_env(QProcessEnvironment::systemEnvironment())
{
    const QString base = m_dir.path();
    for (const char *sub : {"home", "run", "cache", "config", "data", "cwd"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    // The XDG specification wants the runtime folder accessible to its owner alone, mode 0700.
    QFile::setPermissions(base + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_env.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/run"));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), base + QStringLiteral("/cache"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
    m_env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // The start-up upgrade check asks a closed port here, never the network.
    m_env.insert(QStringLiteral("OXA_TEST"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("OXA_TEST_UPGRADE_URL"), QStringLiteral("http://127.0.0.1:9/api/system/upgrade"));
    // Without a display the offscreen plugin replaces whatever platform was inherited; a later
    // setEnv() can still choose another.
    if (!m_env.contains(QStringLiteral("DISPLAY")))
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

ClientSandbox::~ClientSandbox()
{
    // Processes are ended here, before the members go, so that none still uses the folder when
    // m_dir removes it.
    for (auto &p : m_processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

QString ClientSandbox::socketPath() const
{
    return m_dir.path() + QStringLiteral("/cache/oxaclient/Global_{776E7BB3-A590-447E-8C5F-21E6F2319DD3}");
}

QProcess *ClientSandbox::start(const QString &program, const QStringList &args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(m_env);
    p->setWorkingDirectory(cwd());
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(program.isEmpty() ? clientProgram() : program, args);
    // The process is returned whether or not it started in time; its state() tells. The sandbox
    // keeps ownership, so callers must not delete it.
    p->waitForStarted(10000);
    m_processes.push_back(std::move(p));
    return m_processes.back().get();
}

QString ClientSandbox::log() const
{
    QFile f(logPath());
    // A log that does not exist yet reads as empty, which lets waitForLog() begin before the
    // client has created it.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

bool ClientSandbox::waitForLog(const QString &text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
}

bool makeAppFolder(const QString &target)
{
    if (!QDir().mkpath(target))
        return false;
    for (const char *name : {"oxaclient", "oxaxpath", "skn.dat", "libUsbInterface.so", "lib7402DirDll.so"}) {
        const QString from = QStringLiteral(OXA_APP_DIR "/") + QLatin1String(name);
        const QString to = target + QLatin1Char('/') + QLatin1String(name);
        // A hard link cannot cross file systems, so a copy is the fallback. QFile::copy() does not
        // overwrite, so a name already present in target makes the whole call fail.
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0
            && !QFile::copy(from, to))
            return false;
    }
    return true;
}
