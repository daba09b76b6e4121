/*
 * Turns key-map XML into a table from key or button to macro task, and runs the loop that checks
 * incoming strokes against it. refreshVirtualDrive parses the text and swaps the table; start, on
 * the loop's thread, opens the filter context, then waits, receives and gives the strokes to
 * handleStroke. That either sends a stroke on or swallows it and calls press or release, which
 * start and stop tasks through the sink by ticket. The table has its own lock, while the context,
 * its flags and the last told reason share another; the records of held and sent-on keys belong to
 * the loop and have none. A stop is final: a start that comes after it gives up its context.
 */
#include "input/device_filter.h"

#include "core/appglobals.h"
#include "core/applog.h"
#include "core/appservices.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <pugixml.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using platform::Stroke;

namespace {

std::mutex g_lookupLock;
KeyDefineLookup g_lookup;

// Fills the argument of steps that take none, so that the argument is not an empty string.
const QChar kNoArgument(0xFFFF);

// A missing attribute or a text that is no number reads as 0.
int decimal(const pugi::xml_node &node, const char *name)
{
    return QString::fromUtf8(node.attribute(name).value()).toInt();
}

quint16 decimal16(const pugi::xml_node &node, const char *name)
{
    // Out of range reads as 0, not as another key's code.
    return QString::fromUtf8(node.attribute(name).value()).toUShort();
}

// Makes one step of a whole combination: "ctrl + c" looks up CTRL and C and joins their codes with
// a comma. A name without a code is left out, and a value without names gives no steps.
TaskSteps keySteps(const QString &value)
{
    const QStringList pieces = value.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    QString joined;
    for (int i = 0; i < pieces.size(); ++i) {
        const QString code = lookupKeyDefine(pieces[i].toUpper().trimmed());
        qDebug() << applog::excerpt(pieces[i]) << code;
        if (code.isEmpty())
            continue;
        joined += code;
        if (i != pieces.size() - 1)
            joined += QLatin1Char(',');
    }
    return {{QStringLiteral("keybroad"), joined}};
}

// The order of the tests matters: a type not known here falls through to the end, where it becomes
// the command itself with the value as its argument, or no step when the value is empty.
TaskSteps rowSteps(const QString &type, const QString &value)
{
    if (type == QLatin1String("Macro"))
        return DEVICE_FILTER::macroSteps(value);
    if (type == QLatin1String("macrofun")) {
        QString command;
        if (value == QStringLiteral("自定义开关()"))
            command = QStringLiteral("SwitchCustom");
        else if (value == QStringLiteral("打断执行()"))
            command = QStringLiteral("StopCustom");
        return {{command, QString(kNoArgument)}};
    }
    if (type == QLatin1String("Keybroad") || type == QLatin1String("HotKey"))
        return keySteps(value);
    if (type == QLatin1String("shortcut") || type == QLatin1String("text"))
        return {{type, value}};
    if (type == QLatin1String("Mouse") || type == QLatin1String("MouseFunction")) {
        // The player reads these as HID button bits: 1 left, 2 right, 4 middle.
        QString bits;
        if (value == QStringLiteral("单击左键()"))
            bits = QStringLiteral("1");
        else if (value == QStringLiteral("单击右键()"))
            bits = QStringLiteral("2");
        else if (value == QStringLiteral("单击中键()"))
            bits = QStringLiteral("4");
        return {{QStringLiteral("mouse"), bits}};
    }
    if (!value.isEmpty())
        return {{type, value}};
    return {};
}

} // namespace

// An empty function brings back the application's own table, since lookupKeyDefine tests for one
// before it calls.
void setKeyDefineLookup(KeyDefineLookup lookup)
{
    std::lock_guard<std::mutex> lock(g_lookupLock);
    g_lookup = std::move(lookup);
}

QString lookupKeyDefine(const QString &name)
{
    {
        std::lock_guard<std::mutex> lock(g_lookupLock);
        // Called with the lock held, so a replacement must not call lookupKeyDefine or
        // setKeyDefineLookup itself: the mutex is not recursive and would deadlock.
        if (g_lookup)
            return g_lookup(name);
    }
    // Without an application the name counts as unknown, and the callers leave it out.
    AppServices *app = appInstance();
    return app ? app->keyDefineValue(name) : QString();
}

// With a thread, start runs there as soon as the thread starts, so it must not be running yet.
// Without one the caller has to call start, which blocks until the loop ends. The sink may be
// null; otherwise it must outlive the loop.
DEVICE_FILTER::DEVICE_FILTER(QThread *thread, CommandTaskSink *sink) : m_sink(sink)
{
    if (thread) {
        moveToThread(thread);
        connect(thread, &QThread::started, this, &DEVICE_FILTER::start);
    }
}

// This only asks the loop to end and does not wait for it; the owner must see the thread finished
// before destroying the object, as the loop uses its members to the last.
DEVICE_FILTER::~DEVICE_FILTER() { stop(); }

// Reads a row of action(argument) items by cutting at each closing bracket and keeps their order:
// 按下(A)延迟(50)弹起(A) becomes KeybroadDown with the code of A, DelayTime with 50, and KeybroadUp with
// the code of A.
TaskSteps DEVICE_FILTER::macroSteps(const QString &text)
{
    static const QStringList kButtons = {QStringLiteral("左键"), QStringLiteral("右键"), QStringLiteral("中键"),
                                         QStringLiteral("前进"), QStringLiteral("后退")};
    static const QStringList kSides = {QStringLiteral("CTRL"), QStringLiteral("SHIFT"), QStringLiteral("ALT"),
                                       QStringLiteral("WIN")};
    TaskSteps steps;
    for (const QString &item : text.split(QLatin1Char(')'), Qt::SkipEmptyParts)) {
        const int open = item.indexOf(QLatin1Char('('));
        // -1 means no opening bracket, 0 means no action before it; both items are skipped.
        if (open <= 0)
            continue;
        const QString action = item.left(open).trimmed();
        QString argument = item.mid(open + 1).toUpper().trimmed();
        // A bare modifier means the left one, so CTRL is looked up as LEFT CTRL.
        if (kSides.contains(argument))
            argument = QStringLiteral("LEFT ") + argument;
        // Mouse buttons and wheel directions go through this lookup as well: without an entry in
        // the table their code stays empty and the step is dropped below.
        QString code = lookupKeyDefine(argument);
        QString command;
        const bool down = action == QStringLiteral("按下"), up = action == QStringLiteral("弹起");
        if (down)
            command = QStringLiteral("KeybroadDown");
        else if (up)
            command = QStringLiteral("KeybroadUp");
        // Replaces the key command chosen above, as the same two actions serve keys and mouse
        // buttons.
        if (kButtons.contains(argument) && (down || up))
            command = down ? QStringLiteral("MouseDown") : QStringLiteral("MouseUp");
        if (action == QStringLiteral("滚轮")) {
            if (argument == QStringLiteral("下滚"))
                command = QStringLiteral("ScrollDown");
            else if (argument == QStringLiteral("上滚"))
                command = QStringLiteral("ScrollUp");
        }
        // A delay is its own argument and needs no table entry, so it takes the place of the
        // lookup's result.
        if (action == QStringLiteral("延迟")) {
            command = QStringLiteral("DelayTime");
            code = argument;
        }
        // An item with an unknown action or name drops out alone; the rest of the macro still
        // plays.
        if (!command.isEmpty() && !code.isEmpty())
            steps.append({command, code});
    }
    return steps;
}

bool DEVICE_FILTER::parseKeyMap(const QString &xml, KeyMap &map)
{
    // Cleared first, so that false comes with an empty map. refreshVirtualDrive installs the map
    // either way, and a bad text thus ends the remapping instead of leaving old rows in force.
    map.clear();
    pugi::xml_document doc;
    const QByteArray utf8 = xml.toUtf8();
    // A text that does not parse has no root at all, not the part read
    // before the error.
    if (!doc.load_buffer(utf8.constData(), size_t(utf8.size())))
        return false;
    const pugi::xml_node root = doc.child("map");
    // Comments or plain text under the root do not count as rows. A root whose rows are all
    // skipped below still answers true, with an empty map.
    if (!root || !root.first_child() || !root.find_child([](const pugi::xml_node &n) { return n.type() == pugi::node_element; }))
        return false;
    for (const pugi::xml_node &row : root.children()) {
        if (row.type() != pugi::node_element)
            continue;
        // The row holds the key, type and timing; its first child element holds the value. A row
        // without a child is skipped and its key stays unmapped.
        const pugi::xml_node function = row.find_child([](const pugi::xml_node &n) { return n.type() == pugi::node_element; });
        if (!function)
            continue;
        const FilterKey key{decimal16(row, "scancode"), decimal16(row, "flag")};
        const QString type = QString::fromUtf8(row.attribute("type").value());
        const QString value = QString::fromUtf8(function.attribute("value").value());
        qDebug() << applog::excerpt(QString::fromUtf8(row.attribute("name").value()))
                 << applog::excerpt(QString::fromUtf8(row.attribute("playauxiliary").value()));
        KeyTask task;
        task.playType = decimal(row, "playtype");
        task.playCount = decimal(row, "playcount");
        task.playDelay = decimal(row, "playdelay");
        task.playAuxiliary = decimal(row, "playauxiliary");
        // The row goes in even when this gives no steps, so its key is still swallowed.
        task.task = rowSteps(type, value);
        // When two rows name the same key, the later one wins.
        map.insert(key, task);
    }
    return true;
}

bool DEVICE_FILTER::refreshVirtualDrive(const QString &xml)
{
    KeyMap map;
    const bool ok = parseKeyMap(xml, map);
    {
        // Released before the context lock is taken: start takes the map lock while it holds the
        // context lock, and nesting them the other way round here could deadlock.
        std::lock_guard<std::mutex> lock(m_mapLock);
        m_map = map;
    }
    // The map is stored before the context is looked at. If start has no context in place yet, it
    // reads the new map itself when it sets one.
    std::lock_guard<std::mutex> lock(m_contextLock);
    if (m_context)
        setRemappedKeys(map);
    return ok;
}

// Caller holds the context lock.
void DEVICE_FILTER::setRemappedKeys(const KeyMap &map)
{
    std::vector<platform::ScanCode> keys;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Flags 0 and 1 are keyboard keys, the second with the E0 prefix; mouse button rows carry
        // 10 and are left out.
        if (it.key().flag <= 1)
            keys.push_back({it.key().scanCode, it.key().flag == 1});
    }
    m_context->setRemappedKeys(keys);
}

// Both waits share one deadline: with 2000 ms, if the loop takes 500 to look, about 1500 remain
// for the devices. Empty also comes back when the loop has not looked in time or a stop was
// requested, so it does not prove that remapping works.
QString DEVICE_FILTER::offReason(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::shared_ptr<platform::FilterContext> context;
    {
        std::unique_lock<std::mutex> lock(m_contextLock);
        m_contextChanged.wait_until(lock, deadline, [&] { return m_looked; });
        if (!m_looked || m_stopRequested)
            return QString();
        // The copy keeps the context alive while it is asked without the lock, even if the loop
        // ends meanwhile. The lock must be free by then anyway, because tell takes it.
        context = m_context;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const QString reason = reasonOf(context.get(), int(std::max<qint64>(0, left.count())));
    tell(reason);
    return reason;
}

QString DEVICE_FILTER::reasonOf(const platform::FilterContext *context, int waitMs)
{
    // No context: not even the input folder can be watched.
    if (!context)
        return QStringLiteral("no keyboard or mouse can be read");
    const platform::FilterAccess access = context->access(waitMs);
    // One usable device is enough; trouble with others is then no reason. A busy device is named
    // before a refused one.
    if (access.devices)
        return QString();
    if (access.busy)
        return QStringLiteral("no keyboard or mouse can be taken, %1 is held by another program")
            .arg(QString::fromStdString(access.busyPath));
    if (access.refused)
        return QStringLiteral("no keyboard or mouse can be read, %1: %2")
            .arg(QString::fromStdString(access.refusedPath), QString::fromLocal8Bit(std::strerror(access.refusedError)));
    return QString();
}

// Each reason once, for as long as it holds.
void DEVICE_FILTER::tell(const QString &reason)
{
    {
        std::lock_guard<std::mutex> lock(m_contextLock);
        if (reason == m_told)
            return;
        // An empty reason is stored too, so the same trouble is logged again if it comes back.
        m_told = reason;
    }
    if (!reason.isEmpty())
        APP_LOG(QStringLiteral("Application Error: key remapping is off: ") + reason);
}

KeyMap DEVICE_FILTER::keyMap() const
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    return m_map;
}

void DEVICE_FILTER::stop()
{
    std::lock_guard<std::mutex> lock(m_contextLock);
    m_stopRequested = true;
    // Wakes callers of offReason, who would otherwise sit out their time when the loop never gets
    // to look.
    m_looked = true;
    m_contextChanged.notify_all();
    if (m_context)
        m_context->interrupt();
}

void DEVICE_FILTER::start()
{
    // Strokes of the whole machine wait in this loop: it runs above normal
    // priority when the system allows it.
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), -10);

    std::shared_ptr<platform::FilterContext> context = platform::createFilterContext();
    if (context) {
        context->setNotice([](bool trouble, const std::string &text) {
            APP_LOG((trouble ? QStringLiteral("Application Error: key remapping: ") : QStringLiteral("key remapping: "))
                    + QString::fromStdString(text));
        });
    }
    // In app.log before a caller hears the answer, so that a quit right
    // after it cannot lose the line.
    tell(reasonOf(context.get(), 0));
    {
        std::lock_guard<std::mutex> lock(m_contextLock);
        // A stop that came before the context was stored had nothing to interrupt, so it takes
        // effect here and the loop is skipped.
        if (m_stopRequested)
            context.reset();
        m_context = context;
        m_looked = true;
        // Done under the context lock, so a refresh at the same moment either is read here or
        // finds the context and sets its keys itself.
        if (m_context)
            setRemappedKeys(keyMap());
    }
    m_contextChanged.notify_all();
    if (context) {
        context->setFilter(true, 0xFFFF);
        context->setFilter(false, 0x03FC);
        for (;;) {
            const int device = context->wait();
            Stroke stroke;
            // The loop's only way out.
            if (context->receive(device, stroke) <= 0)
                break;
            handleStroke(*context, device, stroke);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_contextLock);
        m_context.reset();
    }
    // The context closes its devices as it goes (here, or with a caller
    // that still waits on it), which ends every grab.
    context.reset();
    m_sentDown.clear();
}

void DEVICE_FILTER::handleStroke(platform::FilterContext &context, int device, const Stroke &stroke)
{
    KeyMap map;
    {
        // The copy is cheap, as QMap shares its data until written, and it keeps the iterators
        // below valid when a refresh replaces the map in mid-stroke.
        std::lock_guard<std::mutex> lock(m_mapLock);
        map = m_map;
    }
    if (platform::isFilterKeyboard(device)) {
        // Bit 1 of the state becomes the flag: states 2 and 3 give 1, states 0 and 1 give 0.
        const FilterKey key{stroke.key.code, quint16((stroke.key.state >> 1) & 1)};
        const bool up = stroke.key.state & platform::kKeyUp;
        const auto it = map.constFind(key);
        if (it == map.constEnd() || m_sentDown.count({device, key})) {
            // The key may have gone down while a row remapped it and lost that row since; this
            // ends its task. With no press recorded it does nothing.
            if (up)
                release(key, nullptr);
            sendOn(context, device, stroke, key, !up);
            return;
        }
        if (up)
            release(key, &it.value());
        else
            press(key, it.value());
        return;
    }
    if (!platform::isFilterMouse(device)) {
        context.send(device, stroke);
        return;
    }
    const quint16 state = stroke.mouse.state;
    bool down = false, up = false;
    // Only a state that is exactly one of these counts as a press or release. Others, such as a
    // plain move or the left button, leave both flags false.
    switch (state) {
    case platform::kMouseRightDown:
    case platform::kMouseMiddleDown:
    case platform::kMouseButton4Down:
    case platform::kMouseButton5Down:
        down = true;
        break;
    case platform::kMouseRightUp:
    case platform::kMouseMiddleUp:
    case platform::kMouseButton4Up:
    case platform::kMouseButton5Up:
        up = true;
        break;
    default:
        break;
    }
    // Rows name a button by its down state, and the up state is taken as twice that: an up state
    // of 8 is looked up as 4. Press and release thus share one key.
    const FilterKey button{down ? state : quint16(state / 2), 10};
    auto it = map.constFind(FilterKey{state, 10});
    if (it == map.constEnd())
        it = map.constFind(FilterKey{quint16(state / 2), 10});
    // With no press or release to act on, the stroke goes on, unless a row matches its state; then
    // it is dropped and no task starts.
    if (!down && !up) {
        if (it == map.constEnd())
            context.send(device, stroke);
        return;
    }
    if (it == map.constEnd() || m_sentDown.count({device, button})) {
        if (up)
            release(button, nullptr);
        sendOn(context, device, stroke, button, down);
        return;
    }
    const KeyTask task = map.value(button);
    if (down)
        press(button, task);
    else
        release(button, &task);
}

// A key or button that goes on down stays with the copy until it comes up
// there, or the copy would hold it down for good.
void DEVICE_FILTER::sendOn(platform::FilterContext &context, int device, const Stroke &stroke, const FilterKey &key,
                           bool down)
{
    context.send(device, stroke);
    if (down)
        m_sentDown.insert({device, key});
    else
        m_sentDown.erase({device, key});
}

void DEVICE_FILTER::press(const FilterKey &key, const KeyTask &task)
{
    if (m_held.contains(key))
        return; // auto-repeat of a held key
    quint64 ticket = 0;
    // Types 0 to 2 start on the way down, with mode 0. Another type, such as 3, is still recorded
    // as held, with ticket 0, because release ignores a key it has no record of.
    if (m_sink && task.playType >= 0 && task.playType <= 2)
        ticket = m_sink->startCommandTask(task, 0);
    m_held.insert(key, Held{ticket, task.playType});
}

void DEVICE_FILTER::release(const FilterKey &key, const KeyTask *task)
{
    const auto it = m_held.find(key);
    if (it == m_held.end())
        return;
    const Held held = it.value();
    // Up is up, whatever the map says of the key by then: a key left held
    // would take its next press for a repeat and swallow it.
    m_held.erase(it);
    if (!m_sink)
        return;
    // A task that plays while its key is held ends when the key comes up.
    const auto whileHeld = [](int playType) { return playType == 1 || playType == 2; };
    if (!task) {
        // The stroke goes on unchanged.
        if (whileHeld(held.playType))
            m_sink->stopCommandOutput(held.ticket);
        return;
    }
    // The row may have changed since the press, so both types count. A key pressed as type 1 and
    // now of type 0 first has its old task stopped by ticket, then starts the new one. Type 0 thus
    // reaches the sink on press with mode 0 and on release with mode 1, type 3 on release only.
    if (task->playType == 0 || task->playType == 3) {
        if (whileHeld(held.playType))
            m_sink->stopCommandOutput(held.ticket);
        m_sink->startCommandTask(*task, 1);
    } else if (whileHeld(task->playType) || whileHeld(held.playType)) {
        m_sink->stopCommandOutput(held.ticket);
    }
}
