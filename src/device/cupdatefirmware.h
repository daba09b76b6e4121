#pragma once
// One firmware update: flashes an image file on a thread of its own when that
// thread starts, then tells the pages "updated" or "updatefailed".
#include "device/devicetable.h"

#include <QObject>
#include <QString>

#include <functional>

class QThread;
class device_data_handler;

class CupdateFirmware : public QObject
{
    Q_OBJECT
public:
    // Where the outcome goes (the "onUpdateFirmware" page event); called on the
    // job's thread. Clear it before whatever it reaches goes away.
    using EventSink = std::function<void(const QString &status)>;
    static void setEventSink(EventSink sink);
    // Sends status through the sink, when there is one.
    static void report(const QString &status);

    // The job and its own device data handler move to thread; the creator
    // starts the thread afterwards. The thread is the job's alone: it ends
    // when the job has run. The job flashes device (as listed when the job
    // was asked for), or, without one, the device listed first when the job
    // is made; never one that is first when it runs.
    CupdateFirmware(QThread *thread, const QString &imagePath, int flag, const ListedDevice &device);
    CupdateFirmware(QThread *thread, const QString &imagePath, int flag);
    CupdateFirmware(QThread *thread, const QString &imagePath);
    ~CupdateFirmware() override;

    device_data_handler *handler() const { return m_handler; }
    ListedDevice device() const { return m_device; }

public slots:
    void UpdateFirmware();

private:
    int m_reserved = 0;
    device_data_handler *m_handler = nullptr;
    int m_flag = 0;
    QString m_imagePath;
    ListedDevice m_device;
};
