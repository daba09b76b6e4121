#pragma once
// Helpers of the input tests: a recording HID layer with our virtual device,
// reports as short texts, and a small key definition table.
#include "input/device_filter.h"
#include "input/vhid_client.h"
#include "hidlayer_recording.h"

#include <QByteArray>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace inputtest {

// Installs a recording layer holding our device (or none) for the process.
std::shared_ptr<platform::RecordingHidLayer> installRecordingHid(bool withDevice = true);

// "K 02 04" (modifiers, first usage) or "M 01 00" (buttons, wheel); other
// usages of a keyboard report follow when set.
QString describe(const platform::RecordingHidLayer::Report &report);
QStringList describeAll(const std::vector<platform::RecordingHidLayer::Report> &reports);

// The handful of key names the tests use, as the built-in table files them.
QString testKeyDefine(const QString &name);
void useTestKeyDefines();

// Runs the event loop until the condition holds; false after the time-out.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

// One key-map row whose task is a "text" step (the text names the row in
// what the sink records).
QString keyRow(int scan, int flag, int playType, const char *text);

// Records what the stroke loop asks of the window: "start <first argument>
// <play type> <mode>" and "stop <ticket>"; tickets count from 1.
class RecordingSink : public CommandTaskSink
{
public:
    quint64 startCommandTask(const KeyTask &task, int mode) override;
    void stopCommandOutput(quint64 ticket) override;
    QStringList take();

private:
    QMutex m_lock;
    QStringList m_calls;
    quint64 m_ticket = 0;
};

// The desktop tests' text receiver program (desktop/textreceiver.cpp) in a
// process of its own; what it prints gathers while the event loop runs.
class TextReceiver
{
public:
    TextReceiver(const QString &program, const QStringList &arguments);
    ~TextReceiver();
    // Its window once it says it is ready; 0 when it does not in time.
    unsigned long window(int timeoutMs = 20000);
    // The rest of the last whole line it printed that starts with prefix.
    QByteArray last(const QByteArray &prefix) const;

    QProcess process;
    QByteArray output;
};

} // namespace inputtest
