#pragma once
// The one application object of the client process: single instance over a
// local socket, the client profile, the start of the main window and of the
// start-up tasks, and owner of the main window and the device handler.
#include "core/appglobals.h"
#include "core/appservices.h"
#include "core/clientprofile.h"
#include "core/keydefinetable.h"
#include "mainwindow/psapplication.h"

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QString>
#include <QStringList>

class QTimer;
class UpdateCheckRunner;
class Window;
class devices_handler;

class Application : public PsApplication, public AppServices
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance() { return dynamic_cast<Application *>(appInstance()); }

    void startSingleInstance();
    void startApp();
    void runLocalCommand(const QString &command);

    void loadClientProfile() override;
    ClientProfile clientProfile() const override { return m_clientProfile; }

    // Read on the browser's IO side while the GUI thread may set it.
    QString localRoot() const override
    {
        QMutexLocker lock(&m_localRootLock);
        return m_localRoot;
    }
    void setLocalRoot(const QString &root) override
    {
        QMutexLocker lock(&m_localRootLock);
        m_localRoot = root;
    }

    Window *mainWindow() const { return m_mainWindow; }
    devices_handler *devicesHandler() const override { return m_devicesHandler; }

    void createDevicesHandler();
    void registerUsbArrival();
    void checkUpdates();
    bool loadKeyDefineTable();
    QString keyDefineValue(const QString &name) const override { return keyDefineValueIn(m_keyDefines, name); }
    bool unpackPackage(const QString &fileName, const QString &targetFolder) override;
    static void makePath(const QString &path);

    // The server name made a safe file name, in a private folder of the user:
    // the same for every start of the same user, whatever its environment.
    // Empty when no private folder can hold it; folders that other users took
    // first are added to passedOver.
    static QString localServerName(QStringList *passedOver = nullptr);
    // Held for the life of the first instance: whoever holds it serves.
    static QString instanceLockName();

    // How long a later start waits for the first instance's answer.
    static constexpr int kAnswerTimeoutMs = 5000;
    QString serverName() const { return m_serverName; }
    bool startHidden() const { return m_startHidden; }

    // Largest incomplete command kept for one connected instance.
    static constexpr int kMaxPendingCommandBytes = 4096;

    // The destructor's work, callable earlier so that the browser engine can
    // be shut down after the windows and before the Qt application ends.
    // Runs once.
    void shutdown();

public slots:
    void socketConnected();
    void socketError(QLocalSocket::LocalSocketError error);
    void socketDisconnected();
    void socketWritten(qint64 bytes);
    void socketReading();
    void newInstanceConnected();
    void readClients();
    void removeClients();

private slots:
    void answerTimedOut();

private:
    bool takeInstanceLock();
    bool listenAsFirst();
    void retryConnect();
    void waitAtTestGate();
    void dropClient(int index);

    bool m_shutDown = false;
    QStringList m_passedOverFolders;
    QString m_serverName;
    int m_lockFd = -1;
    bool m_connectErrorLogged = false;
    QTimer *m_answerTimer = nullptr;
    QLocalSocket *m_socket = nullptr;
    QString m_answerBuffer;
    QLocalServer *m_server = nullptr;
    QList<QPair<QLocalSocket *, QByteArray>> m_clients;
    bool m_secondInstance = false;
    bool m_startHidden = false;
    ClientProfile m_clientProfile;
    mutable QMutex m_localRootLock;
    QString m_localRoot;
    // The start-up checks, asked one after the other (each answers first).
    UpdateCheckRunner *m_updateChecks = nullptr;
    Window *m_mainWindow = nullptr;
    devices_handler *m_devicesHandler = nullptr;
    QMap<QString, QString> m_deviceRecords;
    KeyDefineTable m_keyDefines;
};
