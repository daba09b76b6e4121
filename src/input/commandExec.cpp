/*
 * Plays macros, lists of named steps, as keyboard, mouse, text and program actions. One player
 * thread stays in start(): it runs a task, announces its end, then waits for the next, while other
 * threads hand over or stop tasks by direct calls. The hand-over slot, tickets and flag changes
 * are guarded by one mutex, and its condition variable also cuts delays short. A stop is
 * cooperative: the flag is checked between steps and passes, and the player then sends empty
 * reports so that nothing stays pressed.
 */
#include "input/commandExec.h"

#include "core/applog.h"
#include "platform/desktopinput.h"
#include "platform/programlauncher.h"

#include <QThread>
#include <QUrl>

#include <chrono>
#include <random>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Text to number the way the key map writes them; unparsable text gives 0.
qint64 parse(const QString &text, int base)
{
    // The range is 64 bits, so a number too long for it also counts as unparsable and gives 0.
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, base);
    return ok ? v : 0;
}
// Only the low byte is kept: "1FF" gives 0xFF, and unparsable text gives 0, which as a key or
// button means none.
quint8 hexByte(const QString &text) { return quint8(parse(text, 16) & 0xFF); }
// A delay in milliseconds, negative ones as 0, long ones as the longest.
int delayMs(qint64 ms) { return int(qBound<qint64>(0, ms, commandExec::kMaxDelayMs)); }

// Checked both in setTask() and in runTask(), because the task given to the constructor never
// passes through setTask(). An empty list is refused.
bool isMacroFirstStep(const TaskSteps &steps)
{
    return !steps.isEmpty()
           && (steps.first().command == QLatin1String("mouse") || steps.first().command == QLatin1String("keybroad"));
}

} // namespace

commandExec::commandExec(QThread *thread, const TaskSteps &steps, pvmulti_client client, int playType,
                         int playCount, int playDelay, int playAuxiliary, int mode)
{
    // Lets taskFinished carry its argument through a queued connection to another thread.
    qRegisterMetaType<pvmulti_client>("pvmulti_client");
    m_play = Task{steps, client, playType, playCount, playDelay, playAuxiliary, mode, 1};
    // The first task counts as playing from construction, so a stop or a hand-over reaches it even
    // before the thread has started.
    m_playingTicket = 1;
    initModifierMap(m_modifiers);
    if (thread) {
        moveToThread(thread);
        // start() occupies the thread until quit, so slots queued to this object would not run
        // meanwhile; callers use the methods directly.
        connect(thread, &QThread::started, this, &commandExec::start);
    }
}

commandExec::~commandExec() { requestQuit(); }

void commandExec::initModifierMap(QMap<quint16, quint16> &map)
{
    // Key code 0xE0 + i maps to bit i of the modifier byte: 0xE0 gives 0x01, 0xE2 gives 0x04, 0xE7
    // gives 0x80.
    for (quint16 i = 0; i < 8; ++i)
        map.insert(quint16(0xE0 + i), quint16(1u << i));
}

int commandExec::jitterDelay(int delay)
{
    // Reading the local time costs a look at the time zone: only when needed.
    return delay < 3 ? delay : jitterDelay(delay, QTime::currentTime());
}

int commandExec::jitterDelay(int delay, const QTime &now)
{
    // The offset r is at most 2, so starting from 3 the result stays at 1 or more; shorter delays
    // are left exact.
    if (delay < 3)
        return delay;
    delay = qMin(delay, kMaxDelayMs);
    // Seeded by the second: every call within one second draws the same r.
    std::minstd_rand0 generator(std::minstd_rand0::result_type(now.msecsSinceStartOfDay() / 1000));
    const int r = int(generator() % 3);
    // The parity of the millisecond picks the sign. At midnight exactly, the seed gives r = 1, so
    // a delay of 10 becomes 11; one millisecond later it becomes 9.
    return (now.msecsSinceStartOfDay() % 2 == 0) ? delay + r : delay - r;
}

quint64 commandExec::setTask(pvmulti_client client, const TaskSteps &steps, int playType, int playCount,
                             int playDelay, int playAuxiliary, int mode)
{
    // Refused before anything is changed, so the task that plays goes on. The 0 returned is no
    // task's ticket.
    if (playType == 0 && mode == 1 && !isMacroFirstStep(steps))
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    // Only one task can wait: a second call before the player takes the first replaces it, and the
    // first is never played.
    m_next = Task{steps, client, playType, playCount, playDelay, playAuxiliary, mode, ++m_lastTicket};
    m_pending = true;
    // The stop is decided under the lock the player takes tasks under, so
    // it can only reach the task that plays now, never the one handed over.
    if (m_playingTicket != 0 && !m_stop.load()) {
        m_stop.store(true);
        m_handoverRelease = true;
    }
    m_wake.notify_all();
    return m_next.ticket;
}

// Stops the playing task only. A task that already waits still starts, since start() clears the
// flag when it takes it; withdrawing that one needs stopOutput(ticket).
void commandExec::stopOutput()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop.store(true);
    m_wake.notify_all();
}

void commandExec::stopOutput(quint64 ticket)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (ticket == 0)
        return;
    // A task that still waits is withdrawn without touching the playing one. A ticket that is
    // neither waiting nor playing is ignored, so a late stop cannot hit a newer task.
    if (m_pending && m_next.ticket == ticket) {
        m_pending = false;
    } else if (m_playingTicket == ticket) {
        m_stop.store(true);
        m_wake.notify_all();
    }
}

void commandExec::requestQuit()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_quit.store(true);
    m_stop.store(true);
    m_wake.notify_all();
}

bool commandExec::idle() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A task handed over but not yet taken counts as busy.
    return m_playingTicket == 0 && !m_pending;
}

bool commandExec::releaseKeyboardIfIdle(pvmulti_client client)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_playingTicket != 0 || m_pending || !client)
        return false;
    const quint8 none[6] = {};
    // Sent with the lock held, so no task can be handed over or taken in between and have its keys
    // released by this report.
    vhid_send_keyboard(client, 0, none);
    return true;
}

void commandExec::stopOutputNow()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop.store(true);
        m_wake.notify_all();
    }
    // The lock is not held while the reports are sent. The caller must not hold it either, as the
    // mutex is not recursive.
    releaseAll();
    APP_LOG(QStringLiteral("stopOutputNow==========================="));
}

void commandExec::releaseAll()
{
    kbd(0, 0);
    mouse(0, 0);
    m_released = true;
}

void commandExec::start()
{
    // Delay steps end on time: the kernel may not defer this thread's
    // wake-ups to bundle them with others, and the thread runs above normal
    // priority when the system allows it.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), -10);
    APP_LOG(QStringLiteral("start PASS....."));
    for (;;) {
        runTask();
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop.store(true);
            // From here on the finished ticket can no longer be stopped, and a new setTask() sees
            // nothing to interrupt.
            m_playingTicket = 0;
        }
        // Emitted without the lock, so a directly connected slot may call setTask() or idle()
        // without a deadlock.
        emit taskFinished(m_play.client);
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The condition is tested before sleeping, so a task handed over during the signal
            // above is not missed. Quit wins over a waiting task.
            m_wake.wait(lock, [this] { return m_pending || m_quit.load(); });
            if (m_quit.load())
                break;
            // The task that was cut short by this hand-over leaves nothing pressed.
            release = m_handoverRelease && !m_released.load();
            m_handoverRelease = false;
            m_play = m_next;
            m_pending = false;
            // The flag is cleared in the same locked section that takes the task, so any stop that
            // comes later applies to the new one.
            m_stop.store(false);
            m_playingTicket = m_play.ticket;
        }
        APP_LOG(QStringLiteral("WAIT PASS....."));
        // Done before the new task's first step, so that the release cannot undo a key the new
        // task has pressed.
        if (release) {
            releaseAll();
            APP_LOG(QStringLiteral("stopOutputNow==========================="));
        }
        m_released = false;
    }
}

void commandExec::textStopped(const QString &why)
{
    APP_LOG(QStringLiteral("Application Error: text macro stopped: ") + why);
    stopOutput(); // the next step or repetition releases what is down
}

// Types 1 and 3, and type 0 in mode 0, play playCount passes with the delay after each: a count of
// 3 waits three times, a count of 0 plays nothing. Type 2 repeats until stopped. Type 0 in mode 1
// makes a single pass without a delay.
void commandExec::runTask()
{
    if (m_play.steps.isEmpty())
        return;
    const int type = m_play.playType;
    const int delay = delayMs(m_play.playDelay);
    if (type == 1 || type == 3 || (type == 0 && m_play.mode == 0)) {
        for (int i = 0; i < m_play.playCount; ++i) {
            if (stopped()) {
                stopOutputNow();
                return;
            }
            executeCommand();
            sleepMs(delay);
        }
    } else if (type == 2) {
        while (!stopped()) {
            executeCommand();
            sleepMs(delay);
        }
    } else if (type == 0 && m_play.mode == 1) {
        if (isMacroFirstStep(m_play.steps))
            executeCommand();
    }
}

void commandExec::executeCommand()
{
    for (const TaskStep &step : qAsConst(m_play.steps)) {
        // Checked before each step, so a stop that cuts a delay short also skips the steps after
        // it.
        if (stopped()) {
            stopOutputNow();
            return;
        }
        runCommand(step.command, step.argument);
    }
}

// Waits on the condition variable instead of sleeping, so a stop ends the delay at once. The fixed
// deadline keeps other wake-ups from lengthening it. Must not be called with m_lock held.
void commandExec::sleepMs(int ms)
{
    if (ms <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_until(lock, deadline, [this] { return stopped(); });
}

void commandExec::kbd(quint8 modifiers, quint8 key)
{
    // Only the first of the six slots is used, so a new key replaces the one before it, and kbd(0,
    // 0) reports everything up.
    const quint8 keys[6] = {key, 0, 0, 0, 0, 0};
    vhid_send_keyboard(m_play.client, modifiers, keys);
}

void commandExec::mouse(quint8 buttons, quint8 wheel) { vhid_send_mouse(m_play.client, buttons, 0, 0, wheel); }

// Plays "modifier,key" in hexadecimal: "E0,06" sends modifier 0x01 with key 0x06, then the
// modifier alone, then nothing. A stop only shortens the gaps; both release reports still go out.
// An unknown modifier code counts as none.
void commandExec::keyCombination(const QString &argument, int gapMs)
{
    const QStringList pieces = argument.split(QLatin1Char(','));
    const quint8 mod = quint8(m_modifiers.value(quint16(parse(pieces.value(0), 16)), 0));
    const quint8 key = hexByte(pieces.value(1));
    kbd(mod, key);
    sleepMs(jitterDelay(gapMs));
    kbd(mod, 0);
    sleepMs(jitterDelay(gapMs));
    kbd(0, 0);
}

void commandExec::runCommand(const QString &command, const QString &argument)
{
    // SwitchCustom takes effect before the check below, and while the switch is off all other
    // steps except StopCustom are skipped. start() does not reset it, so it carries over to the
    // next task.
    if (command == QLatin1String("SwitchCustom"))
        m_customSwitch.store(!m_customSwitch.load());
    else if (command == QLatin1String("StopCustom"))
        stopOutputNow();
    if (!m_customSwitch.load())
        return;

    quint8 m = 0;
    if (argument == QLatin1String("E0") || argument == QLatin1String("E1") || argument == QLatin1String("E2")
        || argument == QLatin1String("E3"))
        m = quint8(m_modifiers.value(quint16(parse(argument, 16))));
    const int type = m_play.playType;

    if (command == QLatin1String("KeybroadDown")) {
        kbd(m, hexByte(argument));
    } else if (command == QLatin1String("KeybroadUp")) {
        kbd(m, 0);
    } else if (command == QLatin1String("DelayTime")) {
        sleepMs(jitterDelay(delayMs(parse(argument, 10))));
    } else if (command == QLatin1String("MouseDown")) {
        mouse(hexByte(argument), 0);
    } else if (command == QLatin1String("MouseUp")) {
        mouse(0, 0);
    } else if (command == QLatin1String("MouseMove")) {
        const int comma = argument.indexOf(QLatin1Char(','));
        // Without a comma the whole argument is x and y becomes 0. Spaces are trimmed, so "120,
        // 45" gives 120 and 45.
        const QString x = comma < 0 ? argument : argument.left(comma);
        const QString y = comma < 0 ? QString() : argument.mid(comma + 1);
        platform::desktopInput().setCursorPos(int(parse(x.trimmed(), 10)), int(parse(y.trimmed(), 10)));
    } else if (command == QLatin1String("WheelUp") || command == QLatin1String("WheelDown")) {
        // Both commands send the argument's byte as it is; the direction has to be in that byte.
        mouse(0, hexByte(argument));
    } else if (command == QLatin1String("shortcut")) {
        // An argument that is none of the four names is opened as a local path, with a leading
        // slash added if it lacks one: "home/a" becomes "/home/a".
        if (argument == QLatin1String("mail"))
            platform::startWindowsProgram(QStringLiteral("mail"));
        else if (argument == QLatin1String("calculatrice"))
            platform::startWindowsProgram(QStringLiteral("calc.exe"));
        else if (argument == QLatin1String("notepad"))
            platform::startWindowsProgram(QStringLiteral("notepad.exe"));
        else if (argument == QLatin1String("stikynot"))
            platform::startWindowsProgram(QStringLiteral("colorcpl.exe"));
        else
            platform::programLauncher().openUrl(QUrl::fromLocalFile(
                argument.startsWith(QLatin1Char('/')) ? argument : QLatin1Char('/') + argument));
    } else if (command == QLatin1String("keybroad")) {
        if (argument.contains(QLatin1Char(','))) {
            keyCombination(argument, 10);
        } else if (type == 0) {
            // For type 0 a press and its release are separate tasks: mode 0 sends the key down and
            // leaves it there, mode 1 sends the empty report.
            kbd(0, m_play.mode == 0 ? hexByte(argument) : 0);
        } else if (type == 1 || type == 3) {
            kbd(0, hexByte(argument));
            // The key is held for 48 to 52 ms, or less if a stop arrives; the release is sent
            // either way.
            sleepMs(jitterDelay(50));
            kbd(0, 0);
        }
    } else if (command == QLatin1String("mouse")) {
        const quint8 b = hexByte(argument);
        if (type == 0) {
            // The same split as for keys: mode 0 presses the button, mode 1 releases it.
            mouse(m_play.mode == 0 ? b : 0, 0);
        } else if (type == 1 || type == 3) {
            mouse(b, 0);
            sleepMs(jitterDelay(50));
            mouse(0, 0);
        }
    } else if (command == QLatin1String("hotKey")) {
        // Anything but exactly two pieces is ignored.
        if (argument.split(QLatin1Char(',')).size() == 2)
            keyCombination(argument, 50);
    } else if (command == QLatin1String("text")) {
        int x = 0, y = 0;
        platform::DesktopInput &desktop = platform::desktopInput();
        // The text goes to the window under the pointer. With no position or no window this step
        // is skipped and the macro goes on.
        if (!desktop.cursorPos(x, y))
            return;
        const unsigned long window = desktop.windowAt(x, y);
        if (!window)
            return;
        // Whole characters (a pair of surrogates is one); a line end
        // written as CR LF is one line end. A stop ends the text before
        // its next character and cuts any wait for the receiver short. A
        // character that cannot arrive as itself ends the macro rather than
        // leave a gap in the text.
        const QVector<uint> characters = argument.toUcs4();
        const auto stopping = [this] { return stopped(); };
        platform::PostResult result = platform::PostResult::Sent;
        uint character = 0;
        for (int i = 0; i < characters.size() && result == platform::PostResult::Sent && !stopped(); ++i) {
            // The CR has already been sent, so its LF is dropped: "a", CR, LF, "b" posts three
            // characters. An LF on its own is posted.
            if (characters[i] == '\n' && i > 0 && characters[i - 1] == '\r')
                continue;
            character = characters[i];
            result = desktop.postChar(window, char32_t(character), stopping);
            if (result == platform::PostResult::Failed)
                result = platform::PostResult::Sent;
        }
        // The text is done once the window has read it all as it was sent;
        // one that ended early is done at once.
        const bool whole = result == platform::PostResult::Sent && !stopped();
        const platform::PostResult read = desktop.awaitRead(window, [&] { return !whole || stopped(); });
        // Text that ended early keeps the result that ended it, so the log names that cause and
        // not the outcome of the wait.
        if (whole)
            result = read;
        switch (result) {
        case platform::PostResult::NoKeyCode:
            // Names the last character tried, padded to four hexadecimal digits: 0xE9 is logged as
            // U+00e9.
            textStopped(QStringLiteral("no key code is free for U+%1, other programs hold them all")
                            .arg(character, 4, 16, QLatin1Char('0')));
            break;
        case platform::PostResult::Unread:
            textStopped(QStringLiteral("window 0x%1 has not read what it was sent").arg(window, 0, 16));
            break;
        case platform::PostResult::Gone:
            textStopped(QStringLiteral("window 0x%1 is gone").arg(window, 0, 16));
            break;
        case platform::PostResult::KeymapChanged:
            textStopped(QStringLiteral("the keymap changed before window 0x%1 read what it was sent").arg(window, 0, 16));
            break;
        default:
            break;
        }
    }
}
