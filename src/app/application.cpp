#include "app/application.h"

#include "core/applog.h"
#include "core/crashhandler.h"
#include "core/startuptasks.h"
#include "cefclient/clienthandler.h"
#include "device/device_data_handler.h"
#include "device/devices_handler.h"
#include "mainwindow/enginewindowbrowser.h"
#include "mainwindow/window.h"
#include "platform/usbmonitor.h"
#include "update/updatecheckrunner.h"
#include "update/updatepackage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Time between two attempts to reach an instance that is starting.
constexpr int kRetryMs = 50;

// Room for a path in a local socket's address (sun_path), its end included.
constexpr int kMaxSocketPath = 108;

// Names tried for this user's socket folder in the shared temporary folder.
constexpr int kSocketFolderCandidates = 16;

// Test builds only: every start waits here until the test lets all of them
// go at once, so that starts can be made to race.
void waitForTestGate()
{
    if (!qEnvironmentVariableIsSet("OXA_TEST") || !qEnvironmentVariableIsSet("OXA_TEST_START_GATE"))
        return;
    const QByteArray gate = qgetenv("OXA_TEST_START_GATE");
    const int fd = ::open(gate.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    QFile ready(QFile::decodeName(gate) + QStringLiteral(".ready.%1").arg(QCoreApplication::applicationPid()));
    ready.open(QIODevice::WriteOnly);
    ready.close();
    ::flock(fd, LOCK_SH); // the test holds it exclusively until all are here
    ::close(fd);
}

} // namespace

Application::Application(int &argc, char **argv)
    : PsApplication(argc, argv)
    , m_serverName(localServerName(&m_passedOverFolders))
    , m_answerTimer(new QTimer(this))
    , m_socket(new QLocalSocket(this))
    , m_server(new QLocalServer(this))
{
    m_answerTimer->setSingleShot(true);
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "-autostart") == 0) {
            m_startHidden = true;
            setAppStartHidden(true);
        }
    }
}

Application::~Application()
{
    shutdown();
    // The socket file goes before the lock: a start that takes the lock next
    // must not have its own socket removed by this one.
    m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (appInstance() == this)
        setAppInstance(nullptr);
}

QString Application::localServerName(QStringList *passedOver)
{
    // The name is a file name here: no backslash in it.
    QString name = QStringLiteral("Global\\{776E7BB3-A590-447E-8C5F-21E6F2319DD3}");
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    auto fits = [&name](const QString &folder) {
        return QFile::encodeName(folder + QLatin1Char('/') + name).size() < kMaxSocketPath;
    };
    const QString own = appPrivateTempPath();
    if (!own.isEmpty() && fits(own))
        return own + QLatin1Char('/') + name;
    // A private folder too deep for a socket's address gives way to one of
    // this user's in the temporary folder. That folder is shared: a name there
    // that another user took first is passed over for the next, so every
    // start of this user still lands in the same place, never a shared one.
    const QString base = QDir::tempPath() + QStringLiteral("/oxaclient-%1").arg(::geteuid());
    for (int i = 0; i < kSocketFolderCandidates; ++i) {
        const QString candidate = i == 0 ? base : base + QStringLiteral("-%1").arg(i);
        if (!fits(candidate))
            break;
        const QString folder = privateFolder(candidate);
        if (!folder.isEmpty())
            return folder + QLatin1Char('/') + name;
        if (passedOver)
            passedOver->append(candidate);
    }
    return QString();
}

QString Application::instanceLockName()
{
    const QString server = localServerName();
    return server.isEmpty() ? QString() : server + QStringLiteral(".lock");
}

void Application::startSingleInstance()
{
    setAppDirPrefix(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    setQuitOnLastWindowClosed(false);

    QFile qss(QStringLiteral(":/qss/qssmain"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));

    CrashHandler::instance()->setup(QCoreApplication::applicationDirPath());
    setAppInstance(this);
    installPsEventFilter();

    connect(m_socket, SIGNAL(connected()), this, SLOT(socketConnected()));
    connect(m_socket, SIGNAL(errorOccurred(QLocalSocket::LocalSocketError)), this,
            SLOT(socketError(QLocalSocket::LocalSocketError)));
    connect(m_socket, SIGNAL(disconnected()), this, SLOT(socketDisconnected()));
    connect(m_socket, SIGNAL(bytesWritten(qint64)), this, SLOT(socketWritten(qint64)));
    connect(m_socket, SIGNAL(readyRead()), this, SLOT(socketReading()));
    connect(m_server, SIGNAL(newConnection()), this, SLOT(newInstanceConnected()));
    connect(m_answerTimer, &QTimer::timeout, this, &Application::answerTimedOut);

    waitForTestGate();
    for (const QString &folder : qAsConst(m_passedOverFolders))
        APP_LOG(QStringLiteral("Application Error: %1 is not a private folder of this user, passed over").arg(folder));
    if (m_serverName.isEmpty()) {
        // Better one instance too many than none at all.
        APP_LOG(QStringLiteral("Application Error: no private folder can hold the single-instance socket, "
                               "running as a lone instance"));
        QMetaObject::invokeMethod(this, &Application::startApp, Qt::QueuedConnection);
        return;
    }
    APP_LOG(QStringLiteral("Application Info: connecting local socket to %1..").arg(m_serverName));
    // An earlier instance that takes the connection but never answers must
    // not keep this start waiting for ever.
    m_answerTimer->start(kAnswerTimeoutMs);
    m_socket->connectToServer(m_serverName, QIODevice::ReadWrite);
}

void Application::socketConnected()
{
    APP_LOG(QStringLiteral("Application Info: socket connected, this is not the first application instance, sending show command.."));
    m_secondInstance = true;
    const QString commands = QStringLiteral("CMD:show;");
    APP_LOG(QStringLiteral("Application Info: writing commands %1").arg(commands));
    m_socket->write(commands.toLocal8Bit());
}

void Application::socketWritten(qint64)
{
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        APP_LOG(QStringLiteral("Application Error: socket is not connected %1").arg(int(m_socket->state())));
        return;
    }
    if (m_socket->bytesToWrite())
        return;
    APP_LOG(QStringLiteral("Application Info: show command written, waiting response.."));
}

void Application::socketReading()
{
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        APP_LOG(QStringLiteral("Application Error: socket is not connected %1").arg(int(m_socket->state())));
        return;
    }
    m_answerBuffer += QString::fromUtf8(m_socket->readAll());
    static const QRegularExpression answer(QStringLiteral("RES:(\\d+);"));
    const QRegularExpressionMatch m = answer.match(m_answerBuffer);
    if (!m.hasMatch())
        return;
    m_answerTimer->stop();
    const quint64 pid = m.captured(1).toULongLong();
    activateProcessWindow(pid);
    APP_LOG(QStringLiteral("Application Info: show command response received, pid = %1, activating and quiting..").arg(pid));
    appQuit();
}

void Application::socketDisconnected()
{
    // After the answer the first instance may close first; that is no error.
    if (!m_secondInstance || appQuitting())
        return;
    APP_LOG(QStringLiteral("Application Error: socket disconnected before command response received, quiting.."));
    appQuit();
}

void Application::socketError(QLocalSocket::LocalSocketError error)
{
    if (m_secondInstance) {
        APP_LOG(QStringLiteral("Application Error: could not write show command, error %1, quiting..").arg(int(error)));
        appQuit();
        return;
    }
    if (m_server->isListening() || appQuitting())
        return;
    // Only the holder of the lock serves. A start that cannot take it finds
    // an instance that is about to listen: it tries again until that one
    // answers or the wait is over.
    if (!takeInstanceLock()) {
        retryConnect();
        return;
    }
    m_answerTimer->stop();

    if (error == QLocalSocket::ServerNotFoundError)
        APP_LOG(QStringLiteral("Application Info: this is the only instance of Pellomy, starting server and app.."));
    else
        APP_LOG(QStringLiteral("Application Info: socket connect error %1, starting server and app..").arg(int(error)));
    m_socket->close();

    if (listenAsFirst()) {
        startApp();
    } else {
        APP_LOG(QStringLiteral("Application Error: failed to start listening to %1 server, error %2")
                    .arg(m_serverName)
                    .arg(int(m_server->serverError())));
        appQuit();
    }
}

bool Application::takeInstanceLock()
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_serverName + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Nothing to agree on: serve, as a start without the lock would.
        APP_LOG(QStringLiteral("Application Error: cannot open %1, error %2").arg(QFile::decodeName(path)).arg(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd; // released when the process ends, however it ends
    return true;
}

void Application::retryConnect()
{
    if (!m_connectErrorLogged) {
        m_connectErrorLogged = true;
        APP_LOG(QStringLiteral("Application Info: another instance is starting, waiting for it.."));
    }
    m_socket->abort();
    QTimer::singleShot(kRetryMs, this, [this] {
        if (!appQuitting() && m_answerTimer->isActive())
            m_socket->connectToServer(m_serverName, QIODevice::ReadWrite);
    });
}

// Holding the lock, a socket file that is there was left by an instance
// that ended without removing it.
bool Application::listenAsFirst()
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (QFileInfo::exists(m_serverName)) {
        APP_LOG(QStringLiteral("Application Info: removing stale server %1").arg(m_serverName));
        QLocalServer::removeServer(m_serverName);
    }
    return m_server->listen(m_serverName);
}

void Application::answerTimedOut()
{
    if (m_server->isListening() || appQuitting())
        return;
    APP_LOG(QStringLiteral("Application Error: no answer from the first instance within %1 ms, quiting..")
                .arg(kAnswerTimeoutMs));
    appQuit(1);
    m_socket->abort();
}

void Application::newInstanceConnected()
{
    APP_LOG(QStringLiteral("Application Info: new local socket connected"));
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Bounds what Qt buffers for a peer that never ends a command.
        socket->setReadBufferSize(kMaxPendingCommandBytes);
        m_clients.append(qMakePair(socket, QByteArray()));
        connect(socket, SIGNAL(readyRead()), this, SLOT(readClients()));
        connect(socket, SIGNAL(disconnected()), this, SLOT(removeClients()));
    }
}

void Application::readClients()
{
    for (int i = 0; i < m_clients.size(); ++i) {
        QLocalSocket *socket = m_clients[i].first;
        QByteArray buffer = m_clients[i].second + socket->readAll();
        if (buffer.isEmpty())
            continue;

        // ";" is one byte in every 8-bit code page, so the text can be cut
        // at the byte buffer's separators.
        int from = 0;
        int to = buffer.indexOf(';');
        while (to >= from) {
            const QString piece = QString::fromLocal8Bit(buffer.constData() + from, to - from);
            if (piece.startsWith(QLatin1String("CMD:"))) {
                runLocalCommand(piece.mid(4));
                socket->write(QStringLiteral("RES:%1;").arg(QCoreApplication::applicationPid()).toUtf8());
            } else {
                APP_LOG(QStringLiteral("Application Error: unknown command %1 passed in local socket").arg(applog::excerpt(piece)));
            }
            from = to + 1;
            to = from < buffer.size() ? buffer.indexOf(';', from) : -1;
        }
        if (from > 0)
            buffer.remove(0, from);

        if (i >= m_clients.size() || m_clients[i].first != socket)
            break; // the list changed under us; the next read goes through it again
        if (buffer.size() > kMaxPendingCommandBytes) {
            APP_LOG(QStringLiteral("Application Error: local socket client sent %1 bytes without a command end, dropping it")
                        .arg(buffer.size()));
            dropClient(i);
            --i;
            continue;
        }
        m_clients[i].second = buffer;
    }
}

void Application::dropClient(int index)
{
    QLocalSocket *socket = m_clients.takeAt(index).first;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void Application::removeClients()
{
    APP_LOG(QStringLiteral("Application Info: remove clients slot called, clients %1").arg(m_clients.size()));
    for (int i = 0; i < m_clients.size();) {
        if (m_clients[i].first->state() != QLocalSocket::ConnectedState) {
            APP_LOG(QStringLiteral("Application Info: removing client"));
            m_clients.removeAt(i);
        } else {
            ++i;
        }
    }
}

void Application::runLocalCommand(const QString &command)
{
    if (command != QLatin1String("show") || !m_mainWindow)
        return;
    // As the tray brings it back: from hidden or minimised, in front and active.
    m_mainWindow->bringToFront();
}

void Application::startApp()
{
    loadClientProfile();
    m_mainWindow = new Window(std::make_unique<EngineWindowBrowser>());
    setAppMainWindow(m_mainWindow);
    m_mainWindow->createWinId();
    createDevicesHandler();
    registerUsbArrival();
    if (globalClientHandler)
        globalClientHandler->SetMainWindowHandle(m_mainWindow);
    m_mainWindow->setupFrameless();
    m_mainWindow->initSystemTray();
    m_mainWindow->showMainWindow();
    checkUpdates();
    loadKeyDefineTable();
    if (m_mainWindow && m_mainWindow->GetVirtualDeviceStatus())
        m_mainWindow->restartVirtualDrive();
    APP_LOG(QStringLiteral("mainwindow show!"));
}

void Application::loadClientProfile()
{
    QFile file(QStringLiteral(":/file/confxml"));
    QByteArray xml;
    if (file.open(QIODevice::ReadOnly))
        xml = file.readAll();
    qDebug().noquote() << xml;
    loadClientProfileFrom(xml, m_clientProfile);
}

void Application::checkUpdates()
{
    replaceUpdater(QCoreApplication::applicationDirPath());
    if (m_deviceRecords.isEmpty())
        return;
    if (!m_updateChecks)
        m_updateChecks = new UpdateCheckRunner(this);
    QString upgrade = m_clientProfile.value(QStringLiteral("upgrade"));
    // Tests keep the check on this machine.
    if (qEnvironmentVariableIsSet("OXA_TEST") && qEnvironmentVariableIsSet("OXA_TEST_UPGRADE_URL"))
        upgrade = QString::fromUtf8(qgetenv("OXA_TEST_UPGRADE_URL"));
    m_updateChecks->start(m_clientProfile.value(QStringLiteral("Version")), m_deviceRecords.values(), upgrade);
}

void Application::createDevicesHandler()
{
    m_devicesHandler = new devices_handler();
    // The device records feed the start-up update checks only; the table is
    // the main window's device handler's once that window exists.
    device_data_handler *windowDevices = m_mainWindow ? m_mainWindow->deviceDataHandler() : nullptr;
    const DeviceTable table =
        windowDevices ? windowDevices->deviceFunctions().getDevices() : m_devicesHandler->getDevices();
    m_deviceRecords = readDeviceRecords(table.toByteArray());
}

void Application::registerUsbArrival()
{
    if (!m_mainWindow)
        return;
    // Owned by the window: events stop when it goes.
    auto *monitor = new UsbMonitor(m_mainWindow);
    connect(monitor, &UsbMonitor::usbDeviceChanged, m_mainWindow, &Window::deviceChanged);
    if (!monitor->start())
        qDebug() << "USB device events are not available";
}

bool Application::loadKeyDefineTable()
{
    return loadKeyDefineTableFrom(QStringLiteral(":/drive/Define"), m_keyDefines);
}

bool Application::unpackPackage(const QString &fileName, const QString &targetFolder)
{
    return unpackPackageFile(appDirPrefix() + fileName, targetFolder);
}

void Application::makePath(const QString &path)
{
    ::makePath(path);
}

void Application::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_socket->close();
    delete m_updateChecks;
    m_updateChecks = nullptr;
    // Readers on other threads must never get a window that is going away:
    // the accessor is cleared before the window is deleted.
    Window *window = m_mainWindow;
    m_mainWindow = nullptr;
    setAppMainWindow(nullptr);
    delete window;
    delete m_devicesHandler;
    m_devicesHandler = nullptr;
}
