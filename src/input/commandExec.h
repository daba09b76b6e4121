#pragma once
// The macro player: plays tasks (lists of steps) through the virtual HID
// client on the macro thread, one at a time, and sleeps between tasks until
// the next hand-over or the quit request.
#include "input/vhid_client.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTime>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThread;

struct TaskStep
{
    QString command;
    QString argument;
    bool operator==(const TaskStep &o) const { return command == o.command && argument == o.argument; }
};
using TaskSteps = QList<TaskStep>;

Q_DECLARE_METATYPE(pvmulti_client)

class commandExec : public QObject
{
    Q_OBJECT
public:
    commandExec(QThread *thread, const TaskSteps &steps, pvmulti_client client, int playType,
                int playCount, int playDelay, int playAuxiliary, int mode);
    ~commandExec() override;

    // Hands a task over from another thread; it plays once the current one has
    // ended. Answers the task's ticket, 0 when the task is ignored.
    quint64 setTask(pvmulti_client client, const TaskSteps &steps, int playType, int playCount,
                    int playDelay, int playAuxiliary, int mode);
    // Stops whatever plays now.
    void stopOutput();
    // Stops only the task with this ticket: while it waits it is dropped, while
    // it plays it stops; a task handed over after it is left alone.
    void stopOutput(quint64 ticket);
    void requestQuit();
    void stopOutputNow();
    // The all-released keyboard report, sent only while no task plays or waits
    // (a late one must not release the keys of the next task). True when sent.
    bool releaseKeyboardIfIdle(pvmulti_client client);

    quint64 firstTicket() const { return 1; }
    bool idle() const;
    bool customSwitch() const { return m_customSwitch; }

    // Delays are at most a day; longer ones are cut to that.
    static constexpr int kMaxDelayMs = 24 * 60 * 60 * 1000;
    static int jitterDelay(int delay);
    static int jitterDelay(int delay, const QTime &now);

signals:
    void taskFinished(pvmulti_client client);

public slots:
    void start();
    void executeCommand();

private:
    struct Task
    {
        TaskSteps steps;
        pvmulti_client client = nullptr;
        int playType = 0;
        int playCount = 0;
        int playDelay = 0;
        int playAuxiliary = 0;
        int mode = 0;
        quint64 ticket = 0;
    };

    static void initModifierMap(QMap<quint16, quint16> &map);
    void runTask();
    void runCommand(const QString &command, const QString &argument);
    void keyCombination(const QString &argument, int gapMs);
    void kbd(quint8 modifiers, quint8 key);
    void mouse(quint8 buttons, quint8 wheel);
    void releaseAll();
    // Ends the task after a text that could not arrive whole; app.log says why.
    void textStopped(const QString &why);
    // Sleeps, but wakes early on a stop or the quit request.
    void sleepMs(int ms);
    bool stopped() const { return m_stop.load() || m_quit.load(); }

    Task m_play; // macro thread only
    Task m_next; // guarded by m_lock
    bool m_pending = false;
    quint64 m_lastTicket = 1;
    quint64 m_playingTicket = 0;
    bool m_handoverRelease = false;
    std::atomic<bool> m_released{false}; // releases sent since the stop
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_customSwitch{true};
    QMap<quint16, quint16> m_modifiers;
    // Standard primitives, which thread checkers see (Qt's are invisible to them).
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
};
