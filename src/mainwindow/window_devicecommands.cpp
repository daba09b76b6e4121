// The main window's device side: the device thread with its data handler,
// the device map, and the device and desktop-setting page commands.
#include "mainwindow/window.h"

#include "core/appglobals.h"
#include "core/appservices.h"
#include "device/cupdatefirmware.h"
#include "device/device_data_handler.h"
#include "mainwindow/pagerequest.h"
#include "mainwindow/windowbrowser.h"
#include "update/updatehooks.h"
#include "update/wrapfiledownload.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaPlayer>
#include <QThread>

void Window::setupDeviceThread()
{
    // The demo pages go into the per-user private folder, not a shared one.
    if (AppServices *app = appInstance()) {
        const QString temp = appPrivateTempPath();
        if (!temp.isEmpty() && QDir(temp).exists())
            app->unpackPackage(QStringLiteral("skn.dat"), temp);
    }

    m_deviceThread = new QThread;
    m_deviceHandler = new device_data_handler(m_deviceThread);
    for (const char *path : {":/drive/M1.0", ":/drive/M2.0", ":/drive/K1.0", ":/drive/K2.0"})
        m_deviceHandler->loadDriverDefinition(QString::fromLatin1(path));

    // The device layer reads the pages' configurations and this window's
    // device map; the firmware jobs and the downloads report to the pages.
    device_data_handler::setConfigurationProvider([this] { return fileCache(); });
    DeviceFunctions::setDeviceMapProvider([this] { return m_deviceMap; });
    WindowBrowser *browser = m_browser.get();
    CupdateFirmware::setEventSink([browser](const QString &status) {
        if (browser)
            browser->sendUpdateFirmware(status);
    });
    UpdateHooks &hooks = updateHooks();
    hooks.mainWidget = [this]() -> QWidget * { return this; };
    hooks.closeApplication = [this] { oncloseApp(); };
    hooks.sendUpdateFirmware = [this](const QString &status) { sendUpdateFirmware(status); };
}

// At exit no firmware job or download may send page events through the
// window being destroyed.
void Window::detachWorkers()
{
    updateHooks() = UpdateHooks();
    CupdateFirmware::setEventSink(nullptr);
}

// A download job stops its threads and waits for them when deleted.
void Window::deleteDownloads()
{
    for (const QPointer<wrapFileDownload> &job : qAsConst(m_downloads))
        delete job.data();
    m_downloads.clear();
}

// The device and firmware threads would outlive the window and the library
// binding they use; they are ended and waited for here instead. A flash in
// progress is let finish, so the device is not left half-written.
void Window::endWorkerThreads()
{
    stopFirmwareJobs();
    DeviceFunctions::setDeviceMapProvider(nullptr);
    device_data_handler::setConfigurationProvider(nullptr);
    if (m_deviceThread) {
        m_deviceThread->quit();
        m_deviceThread->wait();
    }
    delete m_deviceHandler;
    m_deviceHandler = nullptr;
    delete m_deviceThread;
    m_deviceThread = nullptr;
    delete m_mediaPlayer;
    m_mediaPlayer = nullptr;
}

void Window::GetDeviceList()
{
    if (m_deviceHandler)
        m_deviceMap = m_deviceHandler->deviceFunctions().deviceList();
}

namespace {

devices_handler *settingsHandler()
{
    AppServices *app = appInstance();
    return app ? app->devicesHandler() : nullptr;
}

// The five desktop-setting commands: nothing without "Num", else the setting
// and its success or failure text. Without the application's handler nothing
// could be changed, which is a failure.
void changeSetting(const QVariantMap &args, const PageAnswerPtr &answer, bool (devices_handler::*set)(int),
                   const QString &name)
{
    if (!args.contains(QStringLiteral("Num")))
        return;
    const int num = pageArgNum(args, QStringLiteral("Num"));
    devices_handler *handler = settingsHandler();
    if (handler && (handler->*set)(num))
        answerSuccess(answer, name + QStringLiteral(" success"));
    else
        answerFailure(answer, name + QStringLiteral(" failed"));
}

} // namespace

void Window::cmdGetDevicesList(const QVariantMap &, const PageAnswerPtr &answer)
{
    GetDeviceList();
    QJsonArray list;
    for (const DeviceInfo &info : qAsConst(m_deviceMap))
        list.append(info);
    if (list.isEmpty())
        return;
    answerSuccess(answer, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

void Window::cmdRestDevice(const QVariantMap &args, const PageAnswerPtr &answer)
{
    const QString key = pageArgText(args, QStringLiteral("Version"));
    if (m_deviceHandler && m_deviceHandler->deviceFunctions().resetDevice(key))
        answerSuccess(answer, QStringLiteral("RestDevice success"));
    else
        answerFailure(answer, QStringLiteral("RestDevice failed"));
}

void Window::cmdReadDevicesDpiVal(const QVariantMap &args, const PageAnswerPtr &answer)
{
    QByteArray values;
    if (m_deviceHandler)
        values = m_deviceHandler->deviceFunctions().readDpi(pageArgText(args, QStringLiteral("Version")),
                                                            pageArgText(args, QStringLiteral("DpiIndex")));
    answerSuccess(answer, QString::fromUtf8(values));
}

void Window::cmdWriteDevice(const QVariantMap &args, const PageAnswerPtr &answer)
{
    const auto text = [&args](const char *name) { return pageArgText(args, QString::fromLatin1(name)); };
    const bool ok = m_deviceHandler
        && m_deviceHandler->writeDevice(text("Version"), text("DriverVersion"), text("Index"), text("Task"),
                                        text("TaskType"), text("TaskCount"), text("TaskDelay"), text("TaskManner"));
    if (ok)
        answerSuccess(answer, QStringLiteral("writeDevices success!"));
    else
        answerFailure(answer, QStringLiteral("writeDevices failed!"));
}

void Window::cmdWriteRGBDevice(const QVariantMap &args, const PageAnswerPtr &answer)
{
    // The page sends the JSON text of an array of "name#RRGGBB" strings: the
    // outer '["' and '"]' go, doubled backslashes are undone, and the rest
    // splits at '","'.
    QString data = pageArgText(args, QStringLiteral("Data"));
    data = data.mid(2);
    if (data.size() >= 2)
        data.chop(2);
    data.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    const QStringList entries = data.split(QStringLiteral("\",\""), Qt::KeepEmptyParts, Qt::CaseSensitive);
    const bool ok = m_deviceHandler
        && m_deviceHandler->writeRgb(pageArgText(args, QStringLiteral("Version")),
                                     pageArgText(args, QStringLiteral("DriverVersion")), entries);
    // The lighting the page asked for is on the device only when the report got there.
    if (ok)
        answerSuccess(answer, data);
    else
        answerFailure(answer, QStringLiteral("WriteRGBDevice failed"));
}

void Window::cmdGetWindowsMouseConfig(const QVariantMap &args, const PageAnswerPtr &answer)
{
    QString text;
    if (m_deviceHandler)
        text = m_deviceHandler->deviceFunctions().mouseConfig(pageArgText(args, QStringLiteral("Version")));
    answerSuccess(answer, text);
}

void Window::cmdGetWindowsKeyboreadConfig(const QVariantMap &, const PageAnswerPtr &answer)
{
    answerSuccess(answer, m_deviceHandler ? m_deviceHandler->deviceFunctions().keyboardConfig() : QString());
}

void Window::cmdModifyMouseAcce(const QVariantMap &args, const PageAnswerPtr &answer)
{
    changeSetting(args, answer, &devices_handler::setMouseAcceleration, QStringLiteral("modifyMouseAccel"));
}

void Window::cmdModifyWindowAcceleratedSpeed(const QVariantMap &args, const PageAnswerPtr &answer)
{
    changeSetting(args, answer, &devices_handler::setMouseSpeed, QStringLiteral("ModifyWindowAcceleratedSpeed"));
}

void Window::cmdModifyMouseScrollLines(const QVariantMap &args, const PageAnswerPtr &answer)
{
    changeSetting(args, answer, &devices_handler::setWheelScrollLines, QStringLiteral("ModifyMouseScrollLines"));
}

void Window::cmdModifyMouseScrollLinesX(const QVariantMap &args, const PageAnswerPtr &answer)
{
    changeSetting(args, answer, &devices_handler::setWheelScrollChars, QStringLiteral("modifyMouseScrollLinesX"));
}

void Window::cmdModifyMouseDoubleClick(const QVariantMap &args, const PageAnswerPtr &answer)
{
    changeSetting(args, answer, &devices_handler::setDoubleClickTime, QStringLiteral("modifyMouseDoubleClick"));
}
