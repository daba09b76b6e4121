/*
 * Lets the input tests run against a HID layer that records reports, and turns those reports into
 * short texts a test can compare. RecordingSink does the same for command tasks: under one mutex
 * it notes each call as a line, and take() hands the lines over and empties the list. waitUntil()
 * polls a condition while it pumps Qt events. TextReceiver depends on that pumping, because its
 * output grows when the event loop delivers the child process's signal.
 */
#include "inputtestsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>

namespace inputtest {

std::shared_ptr<platform::RecordingHidLayer> installRecordingHid(bool withDevice)
{
    auto layer = std::make_shared<platform::RecordingHidLayer>();
    if (withDevice)
        layer->addVirtualDevice();
    platform::setHidLayer(layer);
    return layer;
}

QString describe(const platform::RecordingHidLayer::Report &r)
{
    const auto hex = [](uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
    // Byte 2 tells the report kinds apart. Modifiers 02 with usages 04 and 05 give "K 02 04 05";
    // zero usages after the first are skipped.
    if (r.bytes[2] == 0x07) {
        QString s = QStringLiteral("K ") + hex(r.bytes[3]) + QLatin1Char(' ') + hex(r.bytes[5]);
        for (int i = 6; i <= 10; ++i) {
            if (r.bytes[size_t(i)])
                s += QLatin1Char(' ') + hex(r.bytes[size_t(i)]);
        }
        return s;
    }
    // Movement in bytes 4 and 5 is left out, so two mouse reports that differ only there give the
    // same text.
    if (r.bytes[2] == 0x04)
        return QStringLiteral("M ") + hex(r.bytes[3]) + QLatin1Char(' ') + hex(r.bytes[6]);
    return QStringLiteral("?");
}

QStringList describeAll(const std::vector<platform::RecordingHidLayer::Report> &reports)
{
    QStringList out;
    for (const auto &r : reports)
        out << describe(r);
    return out;
}

QString testKeyDefine(const QString &name)
{
    static const QMap<QString, QString> table = {
        {QStringLiteral("A"), QStringLiteral("04")},        {QStringLiteral("C"), QStringLiteral("06")},
        {QStringLiteral("SHIFT"), QStringLiteral("E1")},    {QStringLiteral("CTRL"), QStringLiteral("E0")},
        {QStringLiteral("LEFT CTRL"), QStringLiteral("E0")}, {QStringLiteral("LEFT SHIFT"), QStringLiteral("E1")},
        {QStringLiteral("左键"), QStringLiteral("1")},       {QStringLiteral("右键"), QStringLiteral("2")},
        {QStringLiteral("中键"), QStringLiteral("4")},       {QStringLiteral("120"), QStringLiteral("1")},
        {QStringLiteral("-120"), QStringLiteral("-1")},
    };
    // A name outside the table gives an empty string.
    return table.value(name);
}

void useTestKeyDefines() { setKeyDefineLookup(&testKeyDefine); }

QString keyRow(int scan, int flag, int playType, const char *text)
{
    return QStringLiteral("<key scancode='%1' flag='%2' type='text' playtype='%3' playcount='1'><f value='%4'/></key>")
        .arg(scan).arg(flag).arg(playType).arg(QString::fromUtf8(text));
}

quint64 RecordingSink::startCommandTask(const KeyTask &task, int mode)
{
    QMutexLocker lock(&m_lock);
    m_calls << QStringLiteral("start %1 %2 %3").arg(task.task.value(0).argument).arg(task.playType).arg(mode);
    return ++m_ticket;
}

void RecordingSink::stopCommandOutput(quint64 ticket)
{
    QMutexLocker lock(&m_lock);
    m_calls << QStringLiteral("stop %1").arg(ticket);
}

QStringList RecordingSink::take()
{
    QMutexLocker lock(&m_lock);
    QStringList out = m_calls;
    m_calls.clear();
    return out;
}

} // namespace inputtest

namespace inputtest {
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // time-out of 0.
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}
TextReceiver::TextReceiver(const QString &program, const QStringList &arguments)
{
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { output += process.readAllStandardOutput(); });
    process.start(program, arguments);
}

TextReceiver::~TextReceiver()
{
    // Members are destroyed in reverse order, output before process, so the child is ended here
    // while the buffer its signal writes to still exists.
    process.kill();
    process.waitForFinished(5000);
}

unsigned long TextReceiver::window(int timeoutMs)
{
    if (!waitUntil([&] { return !last("ready ").isEmpty(); }, timeoutMs))
        return 0;
    return last("ready ").toULong();
}

QByteArray TextReceiver::last(const QByteArray &prefix) const
{
    // Cuts off a line still being received: "ready 12\nrea" is searched as "ready 12". Without a
    // newline the index is -1, the length 0, and nothing matches.
    const QList<QByteArray> lines = output.left(output.lastIndexOf('\n') + 1).split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith(prefix))
            return it->mid(prefix.size());
    }
    return QByteArray();
}

} // namespace inputtest
