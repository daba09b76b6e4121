#include "input/macrotaskhost.h"

#include "core/applog.h"
#include "platform/desktopinput.h"
#include "platform/hidlayer.h"

#include <QThread>

#include <cstring>

MacroTaskHost::MacroTaskHost(QObject *parent) : QObject(parent)
{
    // At the start: key codes that an earlier run lent to characters and
    // did not give back are given back now.
    platform::desktopInput();
}

MacroTaskHost::~MacroTaskHost()
{
    shutdown();
    disconnectVMulti();
}

void MacroTaskHost::connectVMulti()
{
    if (m_client)
        return;
    m_client = vhid_client_new();
    m_connected = vhid_client_open(m_client) == 1;
    if (m_connected)
        return;
    // Without the virtual device there is no remapping either.
    QString reason = QStringLiteral("no virtual device");
    if (const int error = platform::hidLayer().accessError())
        reason += QStringLiteral(", /dev/uinput: ") + QString::fromLocal8Bit(std::strerror(error));
    APP_LOG(QStringLiteral("Application Error: key remapping is off: ") + reason);
}

void MacroTaskHost::disconnectVMulti()
{
    if (!m_client)
        return;
    // The player writes through the client: it ends before the client goes.
    stopPlayer();
    if (m_connected)
        vhid_client_close(m_client);
    vhid_client_delete(m_client);
    m_client = nullptr;
    m_connected = false;
}

commandExec *MacroTaskHost::player() const
{
    std::lock_guard<std::mutex> lock(m_windowLock);
    return m_player;
}

quint64 MacroTaskHost::startCommandTask(const KeyTask &task, int mode)
{
    std::lock_guard<std::mutex> lock(m_windowLock);
    if (m_closing)
        return 0;
    if (m_macroThread)
        return m_player->setTask(m_client, task.task, task.playType, task.playCount, task.playDelay,
                                 task.playAuxiliary, mode);
    m_macroThread = new QThread;
    // Owned and ended by this host on its own thread, not by the caller's.
    m_macroThread->moveToThread(thread());
    m_player = new commandExec(m_macroThread, task.task, m_client, task.playType, task.playCount,
                               task.playDelay, task.playAuxiliary, mode);
    connect(m_player, &commandExec::taskFinished, this, &MacroTaskHost::onTaskFinished, Qt::QueuedConnection);
    m_macroThread->start(QThread::InheritPriority);
    return m_player->firstTicket();
}

void MacroTaskHost::stopCommandOutput(quint64 ticket)
{
    std::lock_guard<std::mutex> lock(m_windowLock);
    if (m_player)
        m_player->stopOutput(ticket);
}

void MacroTaskHost::stopCommandOutput()
{
    std::lock_guard<std::mutex> lock(m_windowLock);
    if (m_player)
        m_player->stopOutput();
}

void MacroTaskHost::onTaskFinished(pvmulti_client client)
{
    {
        std::lock_guard<std::mutex> lock(m_windowLock);
        if (!m_player || client != m_client || !m_client)
            return;
        m_player->releaseKeyboardIfIdle(client);
    }
    emit taskFinished(client);
}

void MacroTaskHost::restartVirtualDrive()
{
    stopDrive();
    stopPlayer();
    {
        std::lock_guard<std::mutex> lock(m_windowLock);
        m_closing = false;
    }
    m_driveThread = new QThread;
    m_filter = new DEVICE_FILTER(m_driveThread, this);
    m_driveThread->start(QThread::InheritPriority);
}

bool MacroTaskHost::refreshVirtualDrive(const QString &xml, QString *answer)
{
    // A good map that cannot take effect fails too; app.log says why.
    const bool ok = m_filter && m_filter->refreshVirtualDrive(xml) && m_filter->offReason().isEmpty();
    if (answer)
        *answer = ok ? QStringLiteral("RefreshVirtualDrive success!") : QStringLiteral("RefreshVirtualDrive failed!");
    return ok;
}

void MacroTaskHost::shutdown()
{
    stopDrive();
    stopPlayer();
}

void MacroTaskHost::stopDrive()
{
    if (!m_driveThread)
        return;
    // The loop may wait for the window lock in startCommandTask: nothing
    // here holds it while waiting for the thread.
    m_filter->stop();
    m_driveThread->quit();
    m_driveThread->wait();
    delete m_filter;
    delete m_driveThread;
    m_filter = nullptr;
    m_driveThread = nullptr;
}

void MacroTaskHost::stopPlayer()
{
    QThread *thread = nullptr;
    commandExec *player = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_windowLock);
        m_closing = true;
        thread = m_macroThread;
        player = m_player;
        m_macroThread = nullptr;
        m_player = nullptr;
    }
    if (!thread)
        return;
    player->requestQuit(); // also cuts a long delay short
    thread->quit();
    thread->wait();
    delete player;
    delete thread;
}
