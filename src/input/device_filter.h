#pragma once
// The virtual drive: remaps keys and mouse buttons of the machine's keyboards
// and mice. The key map comes from the page's XML; the stroke loop runs on
// the virtual-drive thread, swallows strokes of remapped keys and turns them
// into macro tasks, and sends every other stroke on unchanged.
#include "input/commandExec.h"
#include "platform/strokefilter.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

class QThread;

struct FilterKey
{
    quint16 scanCode = 0;
    quint16 flag = 0; // 0, 1 for E0-prefixed keys, 10 for mouse buttons
    bool operator<(const FilterKey &o) const
    {
        return scanCode != o.scanCode ? scanCode < o.scanCode : flag < o.flag;
    }
    bool operator==(const FilterKey &o) const { return scanCode == o.scanCode && flag == o.flag; }
};

struct KeyTask
{
    int playType = 0;
    int playCount = 0;
    int playDelay = 0;
    int playAuxiliary = 0;
    TaskSteps task;
};

using KeyMap = QMap<FilterKey, KeyTask>;

// Where the loop starts and stops macro tasks (the main window's task host).
class CommandTaskSink
{
public:
    virtual ~CommandTaskSink() = default;
    // The started task's ticket, 0 when nothing was started.
    virtual quint64 startCommandTask(const KeyTask &task, int mode) = 0;
    // Stops the task with this ticket, and only that one.
    virtual void stopCommandOutput(quint64 ticket) = 0;
};

// Key names to HID codes; the application's key definition table unless
// replaced (tests).
using KeyDefineLookup = std::function<QString(const QString &)>;
void setKeyDefineLookup(KeyDefineLookup lookup);
QString lookupKeyDefine(const QString &name);

class DEVICE_FILTER : public QObject
{
    Q_OBJECT
public:
    DEVICE_FILTER(QThread *thread, CommandTaskSink *sink);
    ~DEVICE_FILTER() override;

    bool refreshVirtualDrive(const QString &xml);
    KeyMap keyMap() const;
    // Builds a key map from key-map XML; false when it has no "map" root with rows.
    static bool parseKeyMap(const QString &xml, KeyMap &map);
    static TaskSteps macroSteps(const QString &text);

    // From any thread: ends the stroke loop (its grabs go with it).
    void stop();
    // Why remapping cannot work ("no keyboard or mouse can be read, ..."),
    // or empty; a reason not told before goes to app.log. Waits up to
    // waitMs for the loop to have looked at the machine's devices.
    QString offReason(int waitMs = 2000);

public slots:
    void start();

private:
    void handleStroke(platform::FilterContext &context, int device, const platform::Stroke &stroke);
    void sendOn(platform::FilterContext &context, int device, const platform::Stroke &stroke, const FilterKey &key,
                bool down);
    void press(const FilterKey &key, const KeyTask &task);
    // task: the key's row now, null when a refresh dropped it.
    void release(const FilterKey &key, const KeyTask *task);

    void setRemappedKeys(const KeyMap &map);
    static QString reasonOf(const platform::FilterContext *context, int waitMs);
    void tell(const QString &reason);

    struct Held
    {
        quint64 ticket = 0; // of the task its press started
        int playType = 0;   // of its row then
    };

    mutable std::mutex m_mapLock;
    KeyMap m_map;
    QMap<FilterKey, Held> m_held; // loop only
    // Loop only: keys and buttons sent on down, per device; the rest of
    // their strokes follow them, whatever the map says meanwhile.
    std::set<std::pair<int, FilterKey>> m_sentDown;
    CommandTaskSink *m_sink;
    std::mutex m_contextLock;
    std::condition_variable m_contextChanged;
    // The loop's; shared with a caller waiting on it, which may hold it
    // a moment longer than the loop.
    std::shared_ptr<platform::FilterContext> m_context;
    bool m_looked = false; // the loop has its context, or has none
    bool m_stopRequested = false;
    QString m_told; // the reason app.log heard last
};
