#pragma once
// USB device arrival and removal, from the kernel's device events through a
// libudev monitor on the thread that creates it.
#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

class UsbMonitor : public QObject
{
    Q_OBJECT
public:
    explicit UsbMonitor(QObject *parent = nullptr);
    ~UsbMonitor() override;

    // Starts listening; false when the kernel's event source cannot be opened
    // (no netlink access in a container, for one). Nothing is reported then.
    bool start();
    bool isRunning() const { return m_monitor != nullptr; }

    // 2 for an arrival, 1 for a removal, 0 for any other event action.
    static int changeForAction(const char *action);

signals:
    // change: 2 arrival, 1 removal.
    void usbDeviceChanged(int change);

private:
    void readEvents();

    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
