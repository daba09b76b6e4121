/*
 * Hosts the main browser view and carries out what the pages ask for. A view's callback, from the
 * main page or a pop-up, enters at onJsMessage, which parses the text; dofunc then finds the
 * command in one table and runs its method, which replies through the answer object. Commands that
 * show a page first check its address, and sizes sent by pages are fitted to the desktop. The
 * browser, the app services and the view may be null, and the methods must allow for that. Closing
 * the window only hides or minimises it; oncloseApp flushes the file cache and ends the program.
 */
#include "window.h"

#include "core/appservices.h"
#include "core/appglobals.h"
#include "core/clientprofile.h"
#include "mainwindow/pagerequest.h"
#include "mainwindow/popwidget.h"
#include "mainwindow/systemtray.h"
#include "mainwindow/windowbrowser.h"
#include "core/applog.h"
#include "cefclient/handler.h"
#include "input/keycapturehook.h"
#include "platform/keyboardlayouts.h"
#include "platform/screengeometry.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <new>

namespace {

ClientProfile currentProfile()
{
    if (AppServices *app = appInstance())
        return app->clientProfile();
    return ClientProfile();
}

// What a page may show in the main view or a pop-up: an address, or a file
// of the application folder; no other file of this computer, and no page's
// source.
bool isPageAddress(const QUrl &url)
{
    // A text without a scheme, such as "set.html", is refused here; cmdLoginMain completes its
    // address with fromUserInput before asking.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || scheme.isEmpty() || scheme == QLatin1String("view-source"))
        return false;
    if (scheme != QLatin1String("file"))
        return true;
    // A host in a file address names another machine, so only an empty one is accepted; the path
    // must also resolve inside the application folder.
    return url.host().isEmpty() && !XmlFileCache::resolveInsideAppFolder(url.toLocalFile()).isEmpty();
}

// The local pages are unpacked into the per-user private folder. Without
// one there are none: an empty root, never "/template" at the top of the
// file system, where anyone who could make it would serve the pages.
QString privateLocalRoot()
{
    const QString folder = appPrivateTempPath();
    if (folder.isEmpty()) {
        APP_LOG(QStringLiteral("Application Error: no private folder for the local pages, none are served"));
        return QString();
    }
    return folder + QStringLiteral("/template");
}

} // namespace

Window::Window(std::unique_ptr<WindowBrowser> browser, QWidget *parent)
    : PsMainWindow(parent)
    , m_browser(std::move(browser))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));

    const ClientProfile profile = currentProfile();
    const QStringList parts = profile.value(QStringLiteral("ClientSize")).split(QLatin1Char(','));
    // ClientSize is "width,height": "500,400" gives 500 x 400. value() yields an empty text for a
    // missing part, so a short entry does not run past the list.
    const QSize size(pageDecimal(parts.value(0)), pageDecimal(parts.value(1)));
    resize(size);
    setWindowTitle(profile.value(QStringLiteral("Name")));
    if (profile.contains(QStringLiteral("ClientSize")))
        setMaximumSize(size);

    setupDeviceThread();

    setWindowOpacity(1.0);
    setMouseTracking(true);

    const QString loadPath = profile.value(QStringLiteral("LoadPath"));
    if (m_browser) {
        m_browser->setCurrentPageName(loadPath);
        m_browser->setStartupUrl(loadPath);
        // The callback holds this window, so the destructor deletes the view before the members it
        // reaches are gone.
        m_mainView = m_browser->createView(this, [this](const QString &text, const PageAnswerPtr &answer) {
            onJsMessage(text, answer);
        });
        m_mainView->resize(size);
        m_browser->load(m_mainView, QUrl(loadPath));
    }

    setWindowIcon(QIcon(QStringLiteral(":/image/")));
    // When the profile has a ClientSize, minimum and maximum are now equal and the size is fixed,
    // until setupFrameless or cmdLoginMain changes the limits.
    setMinimumSize(size);

    if (AppServices *app = appInstance()) {
        // Debug pages are served from the template folder under appDirPrefix, others from the
        // private folder, whose root may be empty.
        if (profile.value(QStringLiteral("Debug")) == QLatin1String("true"))
            app->setLocalRoot(appDirPrefix() + QStringLiteral("template"));
        else
            app->setLocalRoot(privateLocalRoot());
    }

    connect(&m_input, &MacroTaskHost::taskFinished, this, &Window::onTaskFinished);
    // Captured keys go to the main page.
    setKeyCaptureTarget([this]() -> QObject * { return m_mainView.data(); });
    // A minimise request from a page writes the pages' files back first; the
    // cache has its own lock.
    window_test::setFileCacheFlush([this] { flushFileCache(); });
    connectVMulti();
}

void Window::onTaskFinished(pvmulti_client)
{
    APP_LOG(QStringLiteral("onTaskFinished reset all key==========================="));
}

Window::~Window()
{
    // Nothing reaches this window through the hooks once it goes.
    detachWorkers();
    // These two callbacks capture this window and are kept outside it, so they are cleared before
    // the things they touch are deleted.
    window_test::setFileCacheFlush(nullptr);
    setKeyCaptureTarget(nullptr);
    // The macro player and the stroke loop end, and are waited for, before
    // the virtual HID client they write through is closed below.
    m_input.shutdown();
    if (m_tray)
        m_tray->deleteLater();
    m_tray = nullptr;
    // Deleted at once rather than later: m_browser is a member and still exists until this body
    // ends.
    delete m_mainView.data();
    for (const auto &popup : qAsConst(m_popups))
        if (popup)
            popup->deleteLater();
    deleteDownloads();
    if (m_loginTimer)
        m_loginTimer->deleteLater();
    m_input.disconnectVMulti();
    endWorkerThreads();
}

// Needed before showMainWindow: the shadows stay off as long as initFrameless has stored no
// handle.
void Window::setupFrameless()
{
    initFrameless();
    applyMinimumSize();
}

void Window::initSystemTray()
{
    m_tray = new SystemTray(this);
    m_tray->setVisible(true);
    connect(m_tray, &QSystemTrayIcon::activated, this, &Window::onSystemtrayActive, Qt::UniqueConnection);
    connect(m_tray, &SystemTray::showWidget, this, &Window::onshowWidget);
    connect(m_tray, &SystemTray::closeApp, this, &Window::oncloseApp);
}

void Window::showMainWindow()
{
    showFirstTime();
}

// An entry whose pop-up has been deleted comes out as a null pointer, which callers must expect.
QMap<QString, PopWidget *> Window::popups() const
{
    QMap<QString, PopWidget *> out;
    for (auto it = m_popups.constBegin(); it != m_popups.constEnd(); ++it)
        out.insert(it.key(), it.value().data());
    return out;
}

void Window::answerSuccess(const PageAnswerPtr &answer, const QString &text) { ::answerSuccess(answer, text); }
void Window::answerFailure(const PageAnswerPtr &answer, const QString &text) { ::answerFailure(answer, text); }

// 2 means a device arrived; the log takes any other value for a removal, while the browser gets
// the number itself.
void Window::deviceChanged(int change)
{
    qDebug() << (change == 2 ? "DBT_DEVICEARRIVAL case" : "DBT_DEVICEREMOVECOMPLETE case");
    if (m_browser)
        m_browser->sendDevicesChanged(change);
}

// ---- dispatcher ----

const QMap<QString, Window::Command> &Window::commands()
{
    // Names are matched exactly, case and odd spellings included: "ExecuteUpdate--" needs its
    // dashes, and "modifyMouseAcce" and "modifyMouseAccel" are two commands. onJsMessage asks this
    // table whether a name is a command and dofunc calls through it, so a new command needs an
    // entry here and a method of the Command type.
    static const QMap<QString, Command> table = {
        {QStringLiteral("GetLocalConf"), &Window::cmdGetLocalConf},
        {QStringLiteral("GetVirtualDevice"), &Window::cmdGetVirtualDevice},
        {QStringLiteral("UpdateFirmware"), &Window::cmdUpdateFirmware},
        {QStringLiteral("ExecuteUpdate--"), &Window::cmdExecuteUpdate},
        {QStringLiteral("WriteRGBDevice"), &Window::cmdWriteRGBDevice},
        {QStringLiteral("LoginMain"), &Window::cmdLoginMain},
        {QStringLiteral("GetDevicesList"), &Window::cmdGetDevicesList},
        {QStringLiteral("RestDevice"), &Window::cmdRestDevice},
        {QStringLiteral("ReadDevicesDpiVal"), &Window::cmdReadDevicesDpiVal},
        {QStringLiteral("WriteDevice"), &Window::cmdWriteDevice},
        {QStringLiteral("loadurl"), &Window::cmdLoadUrl},
        {QStringLiteral("ReadFileToStr"), &Window::cmdReadFileToStr},
        {QStringLiteral("ModifyFileFromStr"), &Window::cmdModifyFileFromStr},
        {QStringLiteral("mouseTracks"), &Window::cmdMouseTracks},
        {QStringLiteral("goback"), &Window::cmdGoBack},
        {QStringLiteral("goforward"), &Window::cmdGoForward},
        {QStringLiteral("savexml"), &Window::cmdSavexml},
        {QStringLiteral("modifyMouseAcce"), &Window::cmdModifyMouseAcce},
        {QStringLiteral("ModifyWindowAcceleratedSpeed"), &Window::cmdModifyWindowAcceleratedSpeed},
        {QStringLiteral("modifyMouseAccel"), &Window::cmdModifyMouseAccel},
        {QStringLiteral("ModifyMouseScrollLines"), &Window::cmdModifyMouseScrollLines},
        {QStringLiteral("modifyMouseScrollLinesX"), &Window::cmdModifyMouseScrollLinesX},
        {QStringLiteral("modifyMouseDoubleClick"), &Window::cmdModifyMouseDoubleClick},
        {QStringLiteral("GetWindowsMouseConfig"), &Window::cmdGetWindowsMouseConfig},
        {QStringLiteral("GetWindowsKeyboreadConfig"), &Window::cmdGetWindowsKeyboreadConfig},
        {QStringLiteral("CloseX"), &Window::cmdCloseX},
        {QStringLiteral("CloseApp"), &Window::cmdCloseApp},
        {QStringLiteral("saveFileDialog"), &Window::cmdSaveFileDialog},
        {QStringLiteral("OpenFileDialog"), &Window::cmdOpenFileDialog},
        {QStringLiteral("OpenUrl"), &Window::cmdOpenUrl},
        {QStringLiteral("DownloadFile"), &Window::cmdDownloadFile},
        {QStringLiteral("OpenView"), &Window::cmdOpenView},
        {QStringLiteral("CloseView"), &Window::cmdCloseView},
        {QStringLiteral("SendMsgToMainBrowser"), &Window::cmdSendMsgToMainBrowser},
        {QStringLiteral("openFileDialogEx"), &Window::cmdOpenFileDialogEx},
        {QStringLiteral("SetIME"), &Window::cmdSetIME},
        {QStringLiteral("OnlineMusic"), &Window::cmdOnlineMusic},
        {QStringLiteral("AlertMusic"), &Window::cmdAlertMusic},
        {QStringLiteral("MediaPlay"), &Window::cmdMediaPlay},
        {QStringLiteral("MediaStop"), &Window::cmdMediaStop},
        {QStringLiteral("RefreshVirtualDrive"), &Window::cmdRefreshVirtualDrive},
    };
    return table;
}

// Resolves the browser's current native handle to a top-level widget. cmdOpenView sets the handle
// to a pop-up's view and cmdCloseView sets it back to this window, so maximise and restore act on
// whichever holds it. A handle that belongs to no widget of this process gives null.
QWidget *Window::requestWindow() const
{
    if (!m_browser)
        return nullptr;
    const WId handle = m_browser->mainWindowHandle();
    QWidget *widget = handle ? QWidget::find(handle) : nullptr;
    return widget ? widget->window() : nullptr;
}

void Window::onJsMessage(const QString &name, const PageAnswerPtr &callbackPtr)
{
    QString funcname;
    QVariantMap args;
    const auto isCommand = [](const QString &n) { return commands().contains(n); };
    // The parser is given the command test, so it can tell a known command from other text.
    // Maximise, restore and dropped requests return without an answer; only a command receives the
    // callback.
    switch (parsePageRequest(name, isCommand, &funcname, &args)) {
    case PageRequestKind::Maximise:
        if (QWidget *w = requestWindow())
            maxsizeWindow(w);
        return;
    case PageRequestKind::Restore:
        if (QWidget *w = requestWindow())
            restoreWindow(w);
        return;
    case PageRequestKind::Dropped:
        return;
    case PageRequestKind::Command:
        qDebug().noquote() << "funcname====" + funcname;
        dofunc(funcname, args, callbackPtr);
        return;
    }
}

void Window::dofunc(const QString &funcname, const QVariantMap &args, const PageAnswerPtr &callbackPtr)
{
    const auto &table = commands();
    const auto it = table.constFind(funcname);
    if (it == table.constEnd())
        return;
    // Whatever a command does, the page hears from it at most once, and a
    // request too large to handle fails instead of ending the program.
    const auto answer = std::make_shared<OnceAnswer>(callbackPtr);
    try {
        (this->*it.value())(args, answer);
    } catch (const std::bad_alloc &) {
        APP_LOG(QStringLiteral("Window Error: out of memory in %1").arg(funcname));
        answerFailure(answer, QStringLiteral("%1 failed: out of memory").arg(funcname));
    }
}

void Window::cmdRefreshVirtualDrive(const QVariantMap &args, const PageAnswerPtr &answer)
{
    // An empty drive text gets no answer; otherwise text carries the reply for success and failure
    // alike.
    const QString xml = args.value(QStringLiteral("VirtualStr")).toString();
    if (xml.isEmpty())
        return;
    QString text;
    if (m_input.refreshVirtualDrive(xml, &text))
        answerSuccess(answer, text);
    else
        answerFailure(answer, text);
}

void Window::cmdGetVirtualDevice(const QVariantMap &, const PageAnswerPtr &answer)
{
    QFile file(QStringLiteral(":/drive/Virtual"));
    file.open(QIODevice::ReadOnly);
    answerSuccess(answer, QString::fromUtf8(file.readAll()));
}

void Window::cmdMouseTracks(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("status")))
        return;
    // The status is Chinese text: "开始" (start) installs the hook and "停止" (stop) removes it,
    // answering with what the removal returns. Any other status gets no answer.
    const QString status = args.value(QStringLiteral("status")).toString();
    if (status == QStringLiteral("开始")) {
        installKeyCaptureHook();
        answerSuccess(answer, QStringLiteral("mouseTracks success"));
    } else if (status == QStringLiteral("停止")) {
        answerSuccess(answer, removeKeyCaptureHook());
    }
}

void Window::cmdModifyMouseAccel(const QVariantMap &, const PageAnswerPtr &)
{
    installKeyCaptureHook();
}

// ---- window and view commands ----

void Window::maxsizeWindow(QWidget *widget)
{
    // Fills the free area of the primary screen by geometry alone: no maximised state is set, so
    // hitTest and the shadows treat the window as a normal one, and restoreWindow has to put this
    // rectangle back.
    m_savedGeometry = widget->geometry();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        widget->setGeometry(screen->availableGeometry());
}

void Window::restoreWindow(QWidget *widget)
{
    widget->setGeometry(m_savedGeometry);
}

// Turns the login-sized window into the main one: it hides, loads the new page, lifts the old size
// limit, moves to the middle and comes back through LoginWindow a second later. The page gets no
// answer, and a missing argument or refused address changes nothing.
void Window::cmdLoginMain(const QVariantMap &args, const PageAnswerPtr &)
{
    const QString url = pageArgText(args, QStringLiteral("Url"));
    const QString width = pageArgText(args, QStringLiteral("width"));
    const QString height = pageArgText(args, QStringLiteral("height"));
    if (url.isEmpty() || width.isEmpty() || height.isEmpty())
        return;
    const QUrl address = QUrl::fromUserInput(url);
    if (!isPageAddress(address)) {
        APP_LOG(QStringLiteral("Window Error: LoginMain refused address '%1'").arg(applog::excerpt(url)));
        return;
    }
    hide();
    // The page's numbers are brought onto the desktop before any use.
    const QRect desktop = platform::availableDesktop();
    const QSize size = platform::clampSizeToDesktop(pageDecimal64(width), pageDecimal64(height), desktop);
    if (m_mainView)
        m_mainView->resize(size);
    if (m_browser) {
        m_browser->load(m_mainView, address);
        m_browser->setCurrentPageName(url);
        m_browser->setStartupUrl(url);
    }
    // The profile's maximum is the login page's size; an X window manager
    // would hold the window to it however large the new minimum is.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The page's size is now the smallest the window may have; it can be made larger but not
    // smaller.
    setMinimumSize(size);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->size() : desktop.size();
    // For a 1920 x 1080 screen and a 1200 x 800 page the corner is (360, 140), which is then held
    // on the desktop. The subtraction is done in 64 bits and goes below zero when the page is
    // larger than the primary screen.
    const QRect placed = platform::clampToDesktop((qint64(screenSize.width()) - size.width()) / 2,
                                                  (qint64(screenSize.height()) - size.height()) / 2,
                                                  size.width(), size.height(), desktop);
    move(placed.topLeft());
    resize(size);

    // Each login gets a timer of its own; the previous one fires into nothing.
    auto *timer = new QTimer(this);
    m_loginTimer = timer;
    connect(timer, &QTimer::timeout, this, &Window::LoginWindow);
    timer->start(1000);
}

void Window::LoginWindow()
{
    show();
    // sender() is the timer only when its signal made the call; a direct call just shows the
    // window. The timer repeats, so without this it would show the window again every second, even
    // after it was hidden to the tray.
    if (QObject *timer = sender()) {
        timer->disconnect();
        timer->deleteLater();
    }
}

void Window::loadLocalPage(const QString &url)
{
    // The page's text is an address below the application folder: its path
    // (percent-decoded) must stay inside, its query and fragment go along.
    const int cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    // Decoded before the check, so that "%2e%2e" is judged as the ".." it stands for. From
    // "a%20b.html?x=1#top" the path part is "a b.html", and the rest, "?x=1#top", is kept for the
    // target.
    const QString pathPart = QUrl::fromPercentEncoding((cut < 0 ? url : url.left(cut)).toUtf8());
    const QString path = XmlFileCache::resolveAppPath(pathPart);
    if (path.isEmpty()) {
        APP_LOG(QStringLiteral("Window Error: page '%1' is not inside the application folder").arg(applog::excerpt(url)));
        return;
    }
    QUrl target = QUrl::fromLocalFile(path);
    // The path is encoded again before the tail is added: a "#" or "?" that belongs to the file
    // name becomes "%23" or "%3F" and cannot be taken for the start of a fragment or query.
    if (cut >= 0)
        target = QUrl(target.toString(QUrl::FullyEncoded) + url.mid(cut), QUrl::TolerantMode);
    if (m_browser)
        m_browser->loadInMainBrowser(target);
}

void Window::cmdLoadUrl(const QVariantMap &args, const PageAnswerPtr &)
{
    if (!args.contains(QStringLiteral("url")))
        return;
    loadLocalPage(pageArgText(args, QStringLiteral("url")));
}

void Window::cmdGoBack(const QVariantMap &, const PageAnswerPtr &answer)
{
    if (m_browser && m_mainView)
        m_browser->back(m_mainView);
    answerSuccess(answer, QStringLiteral("goback"));
}

void Window::cmdGoForward(const QVariantMap &, const PageAnswerPtr &answer)
{
    if (m_browser && m_mainView)
        m_browser->forward(m_mainView);
    answerSuccess(answer, QStringLiteral("goforward"));
}

// Opens at most one live pop-up for each address. Missing arguments, a refused address or an
// address already open end the command without an answer, and a successful opening gives none
// either.
void Window::cmdOpenView(const QVariantMap &args, const PageAnswerPtr &)
{
    if (!args.contains(QStringLiteral("Url")) || !args.contains(QStringLiteral("width"))
        || !args.contains(QStringLiteral("height")))
        return;
    const QString url = pageArgText(args, QStringLiteral("Url"));
    if (!isPageAddress(QUrl(url))) {
        APP_LOG(QStringLiteral("Window Error: OpenView refused address '%1'").arg(applog::excerpt(url)));
        return;
    }
    if (m_browser)
        m_browser->setCurrentPageName(url);
    const QSize size = platform::clampSizeToDesktop(pageDecimal64(pageArgText(args, QStringLiteral("width"))),
                                                    pageDecimal64(pageArgText(args, QStringLiteral("height"))),
                                                    platform::availableDesktop());
    // An entry left by a deleted pop-up holds null; it passes this test and is replaced by the
    // insert below.
    if (m_popups.contains(url) && m_popups.value(url))
        return;

    // The settings page stays on top. Its flags are given with the window:
    // changing them later would make a new native window under the view.
    const bool onTop = url.contains(QLatin1String("/set.html"));
    auto *popup = new PopWidget(url, size.width(), size.height(), this, m_browser.get(),
                                [this](const QString &text, const PageAnswerPtr &answer) {
                                    onJsMessage(text, answer);
                                },
                                onTop ? Qt::WindowStaysOnTopHint : Qt::WindowFlags());
    m_popups.insert(url, popup);
    // Over the middle of the main window: without a window manager nothing
    // else would place it, and it would open in the desktop's corner.
    const QRect main = frameGeometry();
    // A 400 x 300 pop-up over a 1000 x 700 window at (100, 100) goes to (400, 300). One larger
    // than the window starts left of and above it, and the clamp keeps it on the desktop.
    popup->move(platform::clampToDesktop(qint64(main.x()) + (main.width() - size.width()) / 2,
                                         qint64(main.y()) + (main.height() - size.height()) / 2, size.width(),
                                         size.height(), platform::availableDesktop())
                    .topLeft());
    if (m_browser && popup->view()) {
        // The new view becomes the listener, and its handle is what requestWindow resolves.
        // winId() makes the native window if there is none yet.
        m_browser->setListener(popup->view());
        m_browser->setMainWindowHandle(popup->view()->winId());
    }
    if (onTop)
        popup->showNormal();
    popup->show();
}

// Acts on the pop-up in m_currentPopup, which cmdOpenView does not set. The main view gets the
// listener role and this window the handle back even when there is no such pop-up.
void Window::cmdCloseView(const QVariantMap &, const PageAnswerPtr &)
{
    PopWidget *popup = m_currentPopup.data();
    const QString url = popup ? popup->url() : QString();
    qDebug() << "CloseView" << applog::excerpt(url);
    if (popup && m_browser)
        m_browser->removePage(url);
    if (m_browser) {
        m_browser->setListener(m_mainView);
        m_browser->setMainWindowHandle(internalWinId());
    }
    if (!popup)
        return; // nothing was activated: nothing of a pop-up to remove
    for (auto it = m_popups.begin(); it != m_popups.end(); ++it) {
        if (it.value() == popup) {
            m_popups.erase(it);
            break;
        }
    }
    // The request may come from this pop-up's own view, whose callback is still running, so the
    // deletion waits for the event loop.
    popup->deleteLater();
    m_currentPopup = nullptr;
}

void Window::cmdSendMsgToMainBrowser(const QVariantMap &args, const PageAnswerPtr &answer)
{
    qDebug() << "SendMsgToMainBrowser:";
    qDebug() << applog::excerpt(pageArgText(args, QStringLiteral("url")));
    if (!args.contains(QStringLiteral("url")) || !args.contains(QStringLiteral("msg")))
        return;
    if (m_browser)
        m_browser->sendBrowserMsg(pageArgText(args, QStringLiteral("msg")), pageArgText(args, QStringLiteral("url")));
    answerSuccess(answer, QStringLiteral("SendMsgToMainBrowser success"));
}

void Window::cmdCloseX(const QVariantMap &, const PageAnswerPtr &answer)
{
    // The close behaviour is read afresh from the built-in profiles.
    ClientProfile profile;
    if (AppServices *app = appInstance()) {
        app->loadClientProfile();
        profile = app->clientProfile();
    } else {
        QFile file(QStringLiteral(":/file/confxml"));
        if (file.open(QIODevice::ReadOnly))
            loadClientProfileFrom(file.readAll(), profile);
    }
    // "Closeapp" ends the program. Any other value, despite the name quitApp, hides the window and
    // keeps the program running. With no CloseFunc neither happens, and the page is answered all
    // the same.
    if (profile.contains(QStringLiteral("CloseFunc"))) {
        if (profile.value(QStringLiteral("CloseFunc")) == QLatin1String("Closeapp"))
            oncloseApp();
        else
            quitApp();
    }
    answerSuccess(answer, QStringLiteral("modify conf sucess"));
}

void Window::cmdCloseApp(const QVariantMap &, const PageAnswerPtr &answer)
{
    oncloseApp();
    answerSuccess(answer, QStringLiteral("modify conf sucess"));
}

void Window::cmdOpenUrl(const QVariantMap &args, const PageAnswerPtr &answer)
{
    if (!args.contains(QStringLiteral("url")))
        return;
    QDesktopServices::openUrl(QUrl::fromUserInput(pageArgText(args, QStringLiteral("url"))));
    answerSuccess(answer, QStringLiteral("open successed"));
}

void Window::cmdSetIME(const QVariantMap &, const PageAnswerPtr &answer)
{
    // The answer is the same whether or not a typing layout was found.
    activateTypingLayout();
    answerSuccess(answer, QStringLiteral("SetIME success!"));
}

// ---- file commands ----

void Window::cmdReadFileToStr(const QVariantMap &args, const PageAnswerPtr &answer) { m_xmlCache.readFileToStr(args, answer); }
void Window::cmdModifyFileFromStr(const QVariantMap &args, const PageAnswerPtr &answer) { m_xmlCache.modifyFileFromStr(args, answer); }
void Window::cmdSavexml(const QVariantMap &, const PageAnswerPtr &answer) { m_xmlCache.savexml(answer); }
void Window::cmdGetLocalConf(const QVariantMap &args, const PageAnswerPtr &answer) { XmlFileCache::getLocalConf(args, answer); }

namespace {

// A chosen path is the answer; a cancelled dialog fails, or stays unanswered.
void answerChosenPath(const QString &path, const PageAnswerPtr &answer, bool failWhenCancelled)
{
    if (!path.isEmpty())
        answerSuccess(answer, path);
    else if (failWhenCancelled)
        answerFailure(answer, QStringLiteral("doesn't select file"));
}

} // namespace

void Window::cmdSaveFileDialog(const QVariantMap &, const PageAnswerPtr &answer)
{
    answerChosenPath(QFileDialog::getSaveFileName(this, QStringLiteral("保存为"),
                                                  QDir::homePath() + QStringLiteral("/Documents"),
                                                  QStringLiteral("pfd文件(*.pfd)")),
                     answer, true);
}

void Window::cmdOpenFileDialog(const QVariantMap &, const PageAnswerPtr &answer)
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("打开"), QDir::homePath() + QStringLiteral("/Documents"),
                                                      QStringLiteral("*"));
    // Noted before the answer, so the note is in place when the page learns the path. A cancelled
    // dialog passes an empty path here.
    notePickedFile(path);
    answerChosenPath(path, answer, true);
}

// Unlike OpenFileDialog it names no start folder or filter, and a cancelled dialog leaves the page
// unanswered.
void Window::cmdOpenFileDialogEx(const QVariantMap &, const PageAnswerPtr &answer)
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("打开"), QString(), QString());
    notePickedFile(path);
    answerChosenPath(path, answer, false);
}

// ---- window life ----

void Window::onshowWidget() { bringToFront(); }

void Window::onSystemtrayActive(QSystemTrayIcon::ActivationReason reason)
{
    // A middle click is ignored, and so is the context request, for which the tray has its menu.
    if (reason == QSystemTrayIcon::Unknown || reason == QSystemTrayIcon::DoubleClick
        || reason == QSystemTrayIcon::Trigger)
        bringToFront();
}

void Window::bringToFront()
{
    // A minimised window keeps no active flag: it is restored before it is
    // raised and activated. A hidden one is shown first, as it was left (a
    // window started hidden was left minimised), and restored once on the
    // screen: restored while hidden, it would still come up minimised and
    // flip to normal under the window manager.
    show();
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    update();
}

void Window::hideToTray()
{
    // Without a notification area a hidden window could only come back
    // through a second start: it is minimised instead.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

// Does not end the program: the window goes to the tray or is minimised, and the file cache is
// flushed.
void Window::quitApp()
{
    hideToTray();
    flushFileCache();
}

void Window::oncloseApp()
{
    // Flushed before appQuit, while the program is sure to be running.
    flushFileCache();
    appQuit();
}

bool Window::event(QEvent *event)
{
    // Activating a minimised window, for example from a task bar, brings it back before the base
    // class sees the event.
    if (event->type() == QEvent::WindowActivate && (windowState() & Qt::WindowMinimized))
        showNormal();
    return PsMainWindow::event(event);
}

void Window::resizeEvent(QResizeEvent *event)
{
    // The view fills the whole window; it is null until the constructor has made it. The base
    // class then brings the shadows along.
    if (m_mainView)
        m_mainView->resize(event->size());
    PsMainWindow::resizeEvent(event);
}

void Window::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps Qt from closing the window; oncloseApp is the way that ends the
    // program.
    hideToTray();
    event->ignore();
}

#include "moc_window.cpp"
