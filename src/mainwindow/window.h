/*
 * Declares the top-level window that joins the browser, tray, pop-ups, input tasks and device
 * work. Page commands share one signature, an argument map plus an answer object, so a single
 * table can hold them by name. Commands for a device go through the handler made by
 * setupDeviceThread, while the desktop settings go through the application's own handler. That
 * setup also installs callbacks that capture the window or its browser, so they must be withdrawn,
 * and the threads waited for, before the members are destroyed.
 */
#pragma once
// The one main window: hosts the main page, owns the tray icon, the pop-up
// views and the XML file cache, and runs every page command.
#include "mainwindow/pageanswer.h"
#include "mainwindow/popwidget.h"
#include "mainwindow/psmainwindow.h"
#include "mainwindow/systemtray.h"
#include "mainwindow/xmlfilecache.h"
#include "device/devicetable.h"
#include "device/firmwarejobs.h"
#include "input/macrotaskhost.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <memory>


class QMediaPlayer;
class QThread;
class QTimer;
class WindowBrowser;
class device_data_handler;
class wrapFileDownload;

class Window : public PsMainWindow
{
    Q_OBJECT
public:
    // The browser side is handed in; without one (tests) there is no view.
    explicit Window(std::unique_ptr<WindowBrowser> browser, QWidget *parent = nullptr);
    // Must be defined where WindowBrowser is a complete type: here it is only forward-declared,
    // and the unique_ptr member needs the full type to delete it.
    ~Window() override;

    void setupFrameless();
    void initSystemTray();
    void showMainWindow();

    // Shows the window again from hidden or minimised: in front, active and
    // painted (the tray, a second start).
    void bringToFront();

    // Takes no ownership. The pointer is kept in a QPointer, so currentPopup() gives null once the
    // pop-up has been destroyed.
    void setCurrentPopup(PopWidget *popup) { m_currentPopup = popup; }
    PopWidget *currentPopup() const { return m_currentPopup; }
    QMap<QString, PopWidget *> popups() const;
    QWidget *mainView() const { return m_mainView; }
    SystemTray *systemTray() const { return m_tray; }
    QRect savedGeometry() const { return m_savedGeometry; }
    // Null when the window was built without a browser, so callers have to check. The window keeps
    // ownership.
    WindowBrowser *browser() const { return m_browser.get(); }

    // The pages' XML files.
    void loadCachedFile(const QString &path) { m_xmlCache.loadCachedFile(path); }
    bool flushFileCache() { return m_xmlCache.flushFileCache(); }
    // Returns the map by value; the device layer's configuration provider calls this to read the
    // pages' files.
    QMap<QString, QString> fileCache() const { return m_xmlCache.fileCache(); }

    static void answerSuccess(const PageAnswerPtr &answer, const QString &text);
    static void answerFailure(const PageAnswerPtr &answer, const QString &text);

    // Device arrival (2) and removal (1) from the device monitor.
    void deviceChanged(int change);

    // Input remapping and macro playback; the virtual drive calls the task
    // operations on its own thread.
    quint64 startCommandTask(const KeyTask &task, int mode) { return m_input.startCommandTask(task, mode); }
    void stopCommandOutput(quint64 ticket) { m_input.stopCommandOutput(ticket); }
    void restartVirtualDrive() { m_input.restartVirtualDrive(); }
    MacroTaskHost &input() { return m_input; }

    // Devices: the map the device commands address by device key, and the
    // handler that does the device work (called on the GUI thread).
    DeviceList deviceMap() const { return m_deviceMap; }
    // Null before setupDeviceThread and again after endWorkerThreads, which is why the device
    // commands test it before each use.
    device_data_handler *deviceDataHandler() const { return m_deviceHandler; }
    QString firmwareImagePath() const { return m_firmwareImagePath; }
    QList<wrapFileDownload *> downloads() const;
    QMediaPlayer *mediaPlayer() const { return m_mediaPlayer; }

public slots:
    void onJsMessage(const QString &name, const PageAnswerPtr &callbackPtr);
    void dofunc(const QString &funcname, const QVariantMap &args, const PageAnswerPtr &callbackPtr);
    void onshowWidget();
    void onSystemtrayActive(QSystemTrayIcon::ActivationReason reason);
    void quitApp();
    void LoginWindow();
    void oncloseApp();
    void connectVMulti() { m_input.connectVMulti(); }
    void disconnectVMulti() { m_input.disconnectVMulti(); }
    bool GetVirtualDeviceStatus() const { return m_input.GetVirtualDeviceStatus(); }
    void onTaskFinished(pvmulti_client client);
    // Replaces the whole device map with the handler's current list, so entries for absent devices
    // do not linger. Without a handler the old map stays. cmdGetDevicesList calls this first and
    // then answers from the fresh map.
    void GetDeviceList();
    void slot_downBinFinish();
    void keepCallback(const PageAnswerPtr &callbackPtr);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    using Command = void (Window::*)(const QVariantMap &, const PageAnswerPtr &);
    // The entries are pointers to members, so calling one needs a window object. A command that
    // ignores its arguments must still declare them to fit the Command type.
    static const QMap<QString, Command> &commands();

    QWidget *requestWindow() const;
    void hideToTray();
    void maxsizeWindow(QWidget *widget);
    void restoreWindow(QWidget *widget);
    void loadLocalPage(const QString &url);
    // Creates the thread before the handler, which takes it in its constructor, then loads the
    // driver definitions and installs the providers and hooks. The package is unpacked only if the
    // private temp folder exists.
    void setupDeviceThread();
    // Resets the update hooks to an empty set and clears the firmware event sink. The sink holds a
    // raw browser pointer, so this has to happen while m_browser is still alive.
    void detachWorkers();
    // A job that is already gone reads as null through its QPointer, and deleting null does
    // nothing, so no job is freed twice.
    void deleteDownloads();
    // The order matters: firmware jobs stop first, then the providers that capture this window are
    // cleared, then the device thread is quit and waited for. Only then are the handler and the
    // thread deleted, as destroying a running QThread aborts the program. The wait has no time
    // limit, so the caller blocks until the thread ends. Pointers are set to null afterwards, so a
    // second call finds nothing to delete.
    void endWorkerThreads();
    wrapFileDownload *newDownloadJob(const PageAnswerPtr &answer);
    QString firmwareImageFor(const QString &path, QString *staged) const;
    // A job for the device (the one listed first when the page asked).
    void startFirmwareJob(const QString &imagePath, bool withFlag, const ListedDevice &device);
    ListedDevice firstListedDevice();
    // Files the user chose in the open dialogs: firmware images may come from there.
    void notePickedFile(const QString &path);
    bool wasPicked(const QString &path) const;
    void stopFirmwareJobs();
    void sendUpdateFirmware(const QString &status);
    void playSound(const QString &fileName);

    // Page commands.
    void cmdLoginMain(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdLoadUrl(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdGoBack(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdGoForward(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdOpenView(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdCloseView(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdSendMsgToMainBrowser(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdCloseX(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdCloseApp(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdOpenUrl(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdSetIME(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdReadFileToStr(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdModifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdSavexml(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdGetLocalConf(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdSaveFileDialog(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdOpenFileDialog(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdOpenFileDialogEx(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdRefreshVirtualDrive(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdGetVirtualDevice(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdMouseTracks(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdModifyMouseAccel(const QVariantMap &args, const PageAnswerPtr &answer);
    // Device and desktop-setting commands.
    void cmdGetDevicesList(const QVariantMap &args, const PageAnswerPtr &answer);
    // A missing handler and a failed reset give the page the same failure text.
    void cmdRestDevice(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdReadDevicesDpiVal(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdWriteDevice(const QVariantMap &args, const PageAnswerPtr &answer);
    // For Data ["a#FF0000","b#00FF00"], dropping two characters at each end leaves
    // a#FF0000","b#00FF00, which splits into a#FF0000 and b#00FF00. Empty data still yields one
    // empty entry, because empty parts are kept. On success the page gets the trimmed text back,
    // not what it sent.
    void cmdWriteRGBDevice(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdGetWindowsMouseConfig(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdGetWindowsKeyboreadConfig(const QVariantMap &args, const PageAnswerPtr &answer);
    // Shares changeSetting with the four commands below. With Num 1 it calls
    // setMouseAcceleration(1) and answers "modifyMouseAccel success" or "modifyMouseAccel failed";
    // without Num it returns with no answer.
    void cmdModifyMouseAcce(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdModifyWindowAcceleratedSpeed(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdModifyMouseScrollLines(const QVariantMap &args, const PageAnswerPtr &answer);
    // Sets a count of characters through setWheelScrollChars, unlike cmdModifyMouseScrollLines,
    // which sets lines.
    void cmdModifyMouseScrollLinesX(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdModifyMouseDoubleClick(const QVariantMap &args, const PageAnswerPtr &answer);
    // Update, download and sound commands.
    void cmdUpdateFirmware(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdExecuteUpdate(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdDownloadFile(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdOnlineMusic(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdAlertMusic(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdMediaPlay(const QVariantMap &args, const PageAnswerPtr &answer);
    void cmdMediaStop(const QVariantMap &args, const PageAnswerPtr &answer);

    // Declared first, so it is destroyed after the other members declared here.
    std::unique_ptr<WindowBrowser> m_browser;
    MacroTaskHost m_input;
    XmlFileCache m_xmlCache;
    // Widgets can be deleted by their Qt parent, so this and the pointers below are QPointers that
    // turn null instead of dangling.
    QPointer<QWidget> m_mainView;
    QPointer<SystemTray> m_tray;
    QMap<QString, QPointer<PopWidget>> m_popups;
    QPointer<PopWidget> m_currentPopup;
    QRect m_savedGeometry;
    QPointer<QTimer> m_loginTimer;

    DeviceList m_deviceMap;
    // Created without a parent, so nothing in Qt frees it; endWorkerThreads deletes it after the
    // handler.
    QThread *m_deviceThread = nullptr;
    device_data_handler *m_deviceHandler = nullptr;
    FirmwareJobs m_firmwareJobs;
    QString m_firmwareImagePath;
    // The device each firmware download was asked for, by download job.
    QHash<QObject *, ListedDevice> m_firmwareDevices;
    static constexpr int kRememberedPicks = 16;
    QStringList m_pickedFiles; // canonical paths, the latest last
    QMediaPlayer *m_mediaPlayer = nullptr;
    PageAnswerPtr m_heldCallback;
    QList<QPointer<wrapFileDownload>> m_downloads;
};
