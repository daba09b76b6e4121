#include "usbmonitor.h"

#include <QSocketNotifier>

#include <cstring>
#include <libudev.h>

UsbMonitor::UsbMonitor(QObject *parent)
    : QObject(parent)
{
}

UsbMonitor::~UsbMonitor()
{
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UsbMonitor::start()
{
    if (m_monitor)
        return true;
    m_udev = udev_new();
    if (!m_udev)
        return false;
    udev_monitor *monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // Whole USB devices only, as a device-interface notification for the USB
    // device class would report them; their interfaces would repeat each event.
    if (!monitor
        || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(m_udev);
        m_udev = nullptr;
        return false;
    }
    m_monitor = monitor;
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

int UsbMonitor::changeForAction(const char *action)
{
    if (!action)
        return 0;
    if (std::strcmp(action, "add") == 0)
        return 2;
    if (std::strcmp(action, "remove") == 0)
        return 1;
    return 0;
}

void UsbMonitor::readEvents()
{
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const int change = changeForAction(udev_device_get_action(device));
        udev_device_unref(device);
        if (change != 0)
            emit usbDeviceChanged(change);
    }
}
