#pragma once
// What the main window holds for input remapping and macro playback: the
// virtual HID client, the macro thread with its player and the virtual-drive
// thread with its filter, under the window's lock. The window forwards its
// operations here; the virtual drive calls startCommandTask and
// stopCommandOutput on its own thread.
#include "input/commandExec.h"
#include "input/device_filter.h"
#include "input/vhid_client.h"

#include <QObject>

#include <mutex>

class QThread;

class MacroTaskHost : public QObject, public CommandTaskSink
{
    Q_OBJECT
public:
    explicit MacroTaskHost(QObject *parent = nullptr);
    ~MacroTaskHost() override;

    // Virtual HID client: opened once, closed after the player has ended.
    void connectVMulti();
    void disconnectVMulti();
    bool GetVirtualDeviceStatus() const { return m_connected; }
    pvmulti_client client() const { return m_client; }

    // Virtual-drive thread.
    quint64 startCommandTask(const KeyTask &task, int mode) override;
    void stopCommandOutput(quint64 ticket) override;
    void stopCommandOutput();

    // GUI thread.
    void restartVirtualDrive();
    // The page's answer text goes to answer when given; why it failed goes
    // to app.log.
    bool refreshVirtualDrive(const QString &xml, QString *answer = nullptr);
    DEVICE_FILTER *filter() const { return m_filter; }
    commandExec *player() const;
    // Ends the stroke loop and the player and waits for both threads; no
    // task starts afterwards. The destructor does it too.
    void shutdown();

signals:
    // After each task, once the keyboard was released (when nothing else plays).
    void taskFinished(pvmulti_client client);

private slots:
    void onTaskFinished(pvmulti_client client);

private:
    void stopDrive();
    void stopPlayer();

    mutable std::mutex m_windowLock; // guards the macro thread and player
    QThread *m_macroThread = nullptr;
    commandExec *m_player = nullptr;
    bool m_closing = false;
    QThread *m_driveThread = nullptr; // GUI thread only
    DEVICE_FILTER *m_filter = nullptr;
    pvmulti_client m_client = nullptr;
    bool m_connected = false;
};
