#include "device/cupdatefirmware.h"

#include "device/device_data_handler.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

QMutex g_sinkLock;
CupdateFirmware::EventSink g_sink;

// Two jobs would talk to the library's flashing exports at once; a later job
// waits until the running one has finished.
QMutex g_flashLock;

} // namespace

void CupdateFirmware::report(const QString &status)
{
    QMutexLocker lock(&g_sinkLock);
    if (g_sink)
        g_sink(status);
}

void CupdateFirmware::setEventSink(EventSink sink)
{
    QMutexLocker lock(&g_sinkLock);
    g_sink = std::move(sink);
}

CupdateFirmware::CupdateFirmware(QThread *thread, const QString &imagePath, int flag, const ListedDevice &device)
    : QObject(nullptr)
{
    moveToThread(thread);
    m_handler = new device_data_handler(nullptr);
    m_handler->moveToThread(thread);
    m_imagePath = imagePath;
    m_flag = flag;
    m_device = device;
    connect(thread, &QThread::started, this, &CupdateFirmware::UpdateFirmware);
}

CupdateFirmware::CupdateFirmware(QThread *thread, const QString &imagePath, int flag)
    : CupdateFirmware(thread, imagePath, flag, ListedDevice())
{
    // Asked for now: the device listed first now, read before the handler
    // is used on its thread.
    m_device = m_handler->deviceFunctions().getDevices().firstListed();
}

CupdateFirmware::CupdateFirmware(QThread *thread, const QString &imagePath)
    : CupdateFirmware(thread, imagePath, 0)
{
}

CupdateFirmware::~CupdateFirmware()
{
    delete m_handler;
}

void CupdateFirmware::UpdateFirmware()
{
    bool ok = false;
    {
        QMutexLocker lock(&g_flashLock);
        ok = m_handler->updateFirmware(m_imagePath, m_device);
    }
    report(ok ? QStringLiteral("updated") : QStringLiteral("updatefailed"));
    thread()->quit();
}
