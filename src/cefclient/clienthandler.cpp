/*
 * Links the client's browsers with its windows, its local files and the engine's policy questions.
 * OnAfterCreated sets up the message router with the first browser, OnLoadEnd files a browser
 * under the current page name, and OnBeforeClose takes both back as browsers go. The Send methods
 * find their targets through these records. GetResourceHandler answers local addresses from the
 * root folder, while Create makes a new instance for a custom-scheme request, on which
 * ProcessRequest, GetResponseHeaders and ReadResponse follow each other. m_lock guards the
 * browser, listener, page-name and start-address fields and is released before messages are sent.
 */
#include "cefclient/clienthandler.h"

#include "cefclient/handler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/messageevent.h"
#include "core/applog.h"
#include "engine/commandline.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

std::shared_ptr<ClientHandler> globalClientHandler;

namespace {

// The start address until the main window sets the profile's.
const char kDefaultStartupUrl[] = "about:blank";
// Every built-in start address has this many characters up to its "/local/".
const int kLocalPrefixLength = 32;
const qint64 kQuotaLimit = 20971520;
// A variable, not a constant, because setDevicesChangedDelay replaces it. SendDevicesChanged reads
// it when it starts a timer, so a change leaves running timers as they are.
int g_devicesChangedDelay = 1000;

// The three radio ids must stay consecutive: AddTestMenu adds the chosen index to the first of
// them and RunTestMenuCommand subtracts it again, so 26507 stands for index 2.
enum {
    ID_SHOW_DEVTOOLS = 26500,
    ID_CLOSE_DEVTOOLS = 26501,
    ID_INSPECT_ELEMENT = 26502,
    ID_TESTMENU_SUBMENU = 26503,
    ID_TESTMENU_CHECKITEM = 26504,
    ID_TESTMENU_RADIOITEM1 = 26505,
    ID_TESTMENU_RADIOITEM2 = 26506,
    ID_TESTMENU_RADIOITEM3 = 26507,
};

// Cuts the prefix off by length, without comparing it, then drops everything from the first
// question mark: 32 characters followed by a/b.html?x=1 give a/b.html. An address of 32 characters
// or fewer gives an empty string.
QString addressRemainder(const QString &address)
{
    static const QRegularExpression query(QStringLiteral("\\?.*"));
    QString remainder = address.mid(kLocalPrefixLength);
    remainder.remove(query);
    return remainder;
}

// False as long as no application object exists, since there is no GUI thread to compare with
// then.
bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Whether something may be at path that cannot be looked at (behind a
// folder that may not be searched, on a failing disk), as against nothing.
bool cannotLookAt(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return false;
    // These three errors mean that nothing can be there: no such entry, a file used as a folder,
    // or a name too long to exist. Any other error, such as EACCES, leaves the question open and
    // counts as true.
    return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
}

} // namespace

ClientHandler::Listener::~Listener()
{
    viewBrowser.reset();
}

ClientHandler::ClientHandler()
{
    // The url switch gives the first start address. If it is absent or empty the default takes its
    // place, until SetStartupUrl stores another one.
    m_startupUrl = engine::switchValue(QStringLiteral("url")).toUtf8();
    if (m_startupUrl.isEmpty())
        m_startupUrl = kDefaultStartupUrl;
    m_cursorChangeDisabled = engine::hasSwitch(QStringLiteral("mouse-cursor-change-disabled"));
}

ClientHandler::~ClientHandler()
{
    // Handlers leave the router before they are deleted, so it never holds a dangling pointer.
    // After the last OnBeforeClose the list is empty and the router gone, so nothing is deleted
    // twice.
    if (m_messageRouter) {
        for (window_test::Handler *h : qAsConst(m_queryHandlers))
            m_messageRouter->RemoveHandler(h);
    }
    qDeleteAll(m_queryHandlers);
}

// The reference is copied under the lock, so the browser stays alive for the caller even if
// OnBeforeClose resets the field meanwhile.
engine::BrowserRef ClientHandler::GetBrowser() const
{
    QMutexLocker lock(&m_lock);
    return m_browser;
}

int ClientHandler::GetBrowserId() const
{
    QMutexLocker lock(&m_lock);
    return m_browserId;
}

bool ClientHandler::IsClosing() const
{
    QMutexLocker lock(&m_lock);
    return m_isClosing;
}

QWidget *ClientHandler::GetMainWindowHandle() const
{
    QMutexLocker lock(&m_lock);
    return m_mainWindow;
}

// From another thread this queues the same call for the GUI thread and returns at once, so a read
// straight afterwards may still give the old window.
void ClientHandler::SetMainWindowHandle(QWidget *window)
{
    if (!onGuiThread()) {
        // The store happens on the thread the browsers run on.
        QPointer<QWidget> target = window;
        std::weak_ptr<ClientHandler> weak = weak_from_this();
        // Tells a requested clear from a window destroyed while the call was queued. The QPointer
        // is null in both cases, but the second must leave the stored handle alone.
        const bool wasNull = window == nullptr;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak, target, wasNull] {
            if (auto self = weak.lock())
                if (wasNull || target)
                    self->SetMainWindowHandle(target);
        }, Qt::QueuedConnection);
        return;
    }
    QMutexLocker lock(&m_lock);
    m_mainWindow = window;
}

void ClientHandler::SetListener(Listener *listener)
{
    QMutexLocker lock(&m_lock);
    m_listener = listener;
}

ClientHandler::Listener *ClientHandler::GetListener() const
{
    QMutexLocker lock(&m_lock);
    return m_listener;
}

// A listener can only displace itself: if another one has been set since, that one stays
// registered. The browser reference of the one passed in is dropped in either case.
void ClientHandler::RemoveListener(Listener *listener)
{
    QMutexLocker lock(&m_lock);
    if (m_listener == listener)
        m_listener = nullptr;
    if (listener)
        listener->viewBrowser.reset();
}

// viewBrowser is a field of the listener but is guarded by this handler's m_lock, which is why it
// is set and read through the handler.
void ClientHandler::SetListenerBrowser(Listener *listener, const engine::BrowserRef &browser)
{
    QMutexLocker lock(&m_lock);
    if (listener)
        listener->viewBrowser = browser;
}

engine::BrowserRef ClientHandler::GetListenerBrowser(Listener *listener) const
{
    QMutexLocker lock(&m_lock);
    return listener ? listener->viewBrowser : nullptr;
}

void ClientHandler::SetCurrentPageName(const QString &name)
{
    QMutexLocker lock(&m_lock);
    m_currentPageName = name;
}

QString ClientHandler::GetCurrentPageName() const
{
    QMutexLocker lock(&m_lock);
    return m_currentPageName;
}

void ClientHandler::SetStartupUrl(const QByteArray &url)
{
    QMutexLocker lock(&m_lock);
    m_startupUrl = url;
}

QByteArray ClientHandler::GetStartupUrl() const
{
    QMutexLocker lock(&m_lock);
    return m_startupUrl;
}

void ClientHandler::RemovePage(const QString &name)
{
    QMutexLocker lock(&m_lock);
    m_pageMap.remove(name);
}

// Returns a snapshot, so a caller can walk it without the lock while pages come and go. Later
// changes to the map do not show in it.
QMap<QString, engine::BrowserRef> ClientHandler::pageMap() const
{
    QMutexLocker lock(&m_lock);
    return m_pageMap;
}

// --- life span ---------------------------------------------------------------

void ClientHandler::CreateQueryHandlers()
{
    window_test::AddQueryHandler(m_queryHandlers);
}

void ClientHandler::OnAfterCreated(engine::BrowserRef browser)
{
    // Runs for the first browser, and again for the next one after all have closed, because
    // OnBeforeClose destroys the router and the handlers when the count reaches zero.
    if (!m_messageRouter) {
        m_messageRouter = engine::MessageRouterBrowserSide::Create();
        CreateQueryHandlers();
        for (window_test::Handler *h : qAsConst(m_queryHandlers))
            m_messageRouter->AddHandler(h, false);
    }
    if (m_cursorChangeDisabled)
        browser->SetMouseCursorChangeDisabled(true);
    // m_browser is filled only while it is empty, so the first browser becomes the main one and
    // later ones leave it alone. GetBrowser takes m_lock itself and is therefore asked before the
    // lock is taken here.
    if (!GetBrowser()) {
        QMutexLocker lock(&m_lock);
        m_browser = browser;
        m_browserId = browser->GetIdentifier();
        if (m_listener)
            m_listener->viewBrowser = browser;
    }
    if (browser->IsPopup()) {
        m_popupBrowsers.append(browser);
        // The focus is set from the event loop, after this callback has returned. The weak
        // reference lets a pop-up that closes before then go without being touched or kept alive.
        std::weak_ptr<engine::Browser> weak = browser;
        QTimer::singleShot(0, QCoreApplication::instance(), [weak] {
            if (auto b = weak.lock())
                b->SetFocus(true);
        });
    }
    ++m_browserCount;
    // The listener is fetched under the lock but called without it, so its OnAfterCreated may use
    // the handler's locking methods without blocking itself.
    Listener *listener = GetListener();
    if (listener)
        listener->OnAfterCreated(browser);
}

bool ClientHandler::DoClose(engine::BrowserRef)
{
    return false;
}

void ClientHandler::OnBeforeClose(engine::BrowserRef browser)
{
    if (m_messageRouter)
        m_messageRouter->OnBeforeClose(browser);
    {
        // Every name the browser stands under goes, so no event is sent to it.
        QMutexLocker lock(&m_lock);
        // OnLoadEnd can file one browser under several page names, so the walk goes on after a
        // match. erase returns the next valid iterator, which is why only the other branch
        // advances.
        for (auto it = m_pageMap.begin(); it != m_pageMap.end();) {
            if (it.value()->IsSame(browser))
                it = m_pageMap.erase(it);
            else
                ++it;
        }
        if (m_listener && m_listener->viewBrowser && m_listener->viewBrowser->IsSame(browser))
            m_listener->viewBrowser.reset();
    }
    if (browser->GetIdentifier() == GetBrowserId()) {
        QMutexLocker lock(&m_lock);
        m_browser.reset();
    } else if (browser->IsPopup()) {
        for (int i = 0; i < m_popupBrowsers.size(); ++i) {
            if (m_popupBrowsers[i]->IsSame(browser)) {
                m_popupBrowsers.removeAt(i);
                break;
            }
        }
    }
    // Main browser and pop-ups count alike: with one of each open, the count goes from 2 to 1 and
    // then to 0, and only then is this done. The handlers are taken off the router before they are
    // deleted, and the cleared list keeps the destructor from deleting them again.
    if (--m_browserCount == 0 && m_messageRouter) {
        for (window_test::Handler *h : qAsConst(m_queryHandlers)) {
            m_messageRouter->RemoveHandler(h);
            delete h;
        }
        m_queryHandlers.clear();
        m_messageRouter.reset();
    }
}

// --- loading -----------------------------------------------------------------

void ClientHandler::OnLoadingStateChange(engine::BrowserRef, bool, bool canGoBack, bool canGoForward)
{
    SendNavStateChanged(canGoBack, canGoForward);
}

void ClientHandler::OnLoadEnd(engine::BrowserRef browser, const engine::FrameInfo &, int)
{
    if (!browser)
        return;
    QMutexLocker lock(&m_lock);
    // The first browser to finish a load under a name keeps it. Later loads under that name change
    // nothing until RemovePage or OnBeforeClose frees it.
    if (!m_pageMap.contains(m_currentPageName))
        m_pageMap.insert(m_currentPageName, browser);
}

void ClientHandler::OnLoadError(engine::BrowserRef browser, const engine::FrameInfo &frame, int errorCode,
                                const QString &, const QString &)
{
    // Code -3 is dropped for any address, -302 only for spotify: addresses, which
    // OnProtocolExecution lets the system open. Any other failure is reported to the browser it
    // happened in.
    if (errorCode == -3)
        return;
    if (errorCode == -302 && frame.url.startsWith(QLatin1String("spotify:")))
        return;
    sendToTargets({browser}, {QStringLiteral("onBrowserMsg"), {QStringLiteral("pageError")}});
}

bool ClientHandler::OnBeforeBrowse(engine::BrowserRef browser, const engine::FrameInfo &frame, const QString &, bool)
{
    if (m_messageRouter)
        m_messageRouter->OnBeforeBrowse(browser, frame);
    return false;
}

void ClientHandler::OnRenderProcessTerminated(engine::BrowserRef browser, engine::TerminationStatus)
{
    if (m_messageRouter)
        m_messageRouter->OnRenderProcessTerminated(browser);
    QByteArray url = browser->mainFrameUrl().toUtf8();
    for (char &c : url)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const QByteArray startup = GetStartupUrl();
    // A page whose lowered address begins with the start address is not loaded again, so a start
    // page that brings its own process down does not do so in a loop. Other pages are led back to
    // the start address.
    if (startup != "chrome://crash" && !url.isEmpty() && !url.startsWith(startup))
        browser->LoadURL(QString::fromUtf8(startup));
}

bool ClientHandler::OnProcessMessageReceived(engine::BrowserRef browser, const engine::ProcessMessage &message)
{
    // Without a router, that is before the first browser or after the last, a message counts as
    // not handled.
    return m_messageRouter && m_messageRouter->OnProcessMessageReceived(browser, message);
}

// --- page events ---------------------------------------------------------------

void ClientHandler::setDevicesChangedDelay(int milliseconds)
{
    g_devicesChangedDelay = milliseconds;
}

// Null references are skipped. No lock is taken here, so callers pass a list they copied under
// m_lock.
void ClientHandler::sendToTargets(const QList<engine::BrowserRef> &targets, const engine::ProcessMessage &message)
{
    for (const engine::BrowserRef &b : targets)
        if (b)
            b->SendProcessMessage(message);
}

void ClientHandler::SendDevicesChanged(int change)
{
    APP_LOG(QStringLiteral("devicesChanged"));
    engine::ProcessMessage message{QStringLiteral("devicesChanged"), {change}};
    // The pages get the event a second later; the thread they run on keeps
    // going meanwhile. Targets are taken when the second is over.
    std::weak_ptr<ClientHandler> weak = weak_from_this();
    // The weak reference does not keep the handler alive for the delay; if it is gone by then, the
    // event is dropped. Calls are not merged: three changes in quick succession start three timers
    // and send three events.
    QTimer::singleShot(g_devicesChangedDelay, QCoreApplication::instance(), [weak, message] {
        auto self = weak.lock();
        if (!self)
            return;
        QList<engine::BrowserRef> targets;
        {
            QMutexLocker lock(&self->m_lock);
            targets = self->m_pageMap.values();
        }
        self->sendToTargets(targets, message);
    });
}

void ClientHandler::SendUpdateFirmware(const QString &status)
{
    QList<engine::BrowserRef> targets;
    {
        QMutexLocker lock(&m_lock);
        // Keys are unique in the map, so there is at most one target: the browser filed under the
        // current page name. If OnLoadEnd has not filed one yet, the status goes to nobody.
        for (auto it = m_pageMap.cbegin(); it != m_pageMap.cend(); ++it)
            if (it.key() == m_currentPageName)
                targets.append(it.value());
    }
    sendToTargets(targets, {QStringLiteral("onUpdateFirmware"), {status}});
}

void ClientHandler::SendBrowserMsg(const QString &message, const QString &targetPageName)
{
    // The references are copied under the lock and used after its release, which keeps the
    // browsers alive while sending and other threads from waiting. A name that is not in the map
    // sends nothing.
    QList<QPair<QString, engine::BrowserRef>> targets;
    {
        QMutexLocker lock(&m_lock);
        for (auto it = m_pageMap.cbegin(); it != m_pageMap.cend(); ++it)
            if (it.key() == targetPageName)
                targets.append({it.key(), it.value()});
    }
    const engine::ProcessMessage event{QStringLiteral("onBrowserMsg"), {message}};
    for (const auto &t : targets) {
        qDebug() << "onBrowserMsg:";
        qDebug().noquote() << applog::excerpt(t.first);
        t.second->SendProcessMessage(event);
    }
}

void ClientHandler::SendNavStateChanged(bool canGoBack, bool canGoForward)
{
    // Sent to the main browser alone; once that has closed, the change is dropped.
    if (engine::BrowserRef main = GetBrowser())
        main->SendProcessMessage({QStringLiteral("navStateChanged"), {canGoBack, canGoForward}});
}

// --- local resources and the custom scheme ---------------------------------------

QString ClientHandler::resolveInRoot(const QString &root, const QString &relative, bool *exists, bool *regularFile)
{
    *exists = false;
    *regularFile = false;
    // An empty result means refused, while a path with *exists false means that nothing was found
    // there: root /srv and a%20b.txt give /srv/a b.txt. Callers have to test the path before the
    // two flags.
    if (root.isEmpty())
        return QString();
    // Decoding comes before the checks, so that %2e%2e is recognised as a step upwards.
    const QString decoded = QUrl::fromPercentEncoding(relative.toUtf8());
    // File system calls end a name at a zero character, so the name checked and the name opened
    // could differ.
    if (decoded.contains(QChar(0)))
        return QString();
    // Has to come before cleanPath, which would fold the upward steps away. Whole segments are
    // compared, with both kinds of slash as separators: a/../b is refused, a name like a..b
    // passes.
    for (const QString &segment : decoded.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (segment == QLatin1String(".."))
            return QString();
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + decoded);
    const QFileInfo info(path);
    if (!info.exists())
        return path; // nothing there: not an escape
    *exists = true;
    // Both paths are compared with their links resolved. The slash added to the root keeps a
    // neighbour such as /srv/local2 from passing as a part of /srv/local; the root itself is let
    // through, but not as a regular file.
    const QString rootCanonical = QFileInfo(root).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    if (rootCanonical.isEmpty() || canonical.isEmpty()
        || (canonical != rootCanonical && !canonical.startsWith(rootCanonical + QLatin1Char('/'))))
        return QString(); // a link that leads out of the root
    *regularFile = QFileInfo(canonical).isFile();
    // The file system finds no file under a name that goes on past it as if
    // it were a folder ("one.txt/", "one.txt/."), however the name cleans up.
    if (*regularFile && (decoded.endsWith(QLatin1Char('/')) || decoded.endsWith(QLatin1String("/."))))
        return QString();
    // Callers get the resolved path, so they open the file that was compared with the root and not
    // the link that led to it.
    return canonical;
}

QByteArray ClientHandler::mimeTypeForPath(const QString &path)
{
    // Built once, on the first call. The look-up uses what follows the last dot, in lower case, so
    // LOGO.PNG finds image/png and app.min.js finds application/javascript.
    static const QMap<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html"}, {QStringLiteral("htm"), "text/html"},
        {QStringLiteral("js"), "application/javascript"}, {QStringLiteral("mjs"), "application/javascript"},
        {QStringLiteral("css"), "text/css"}, {QStringLiteral("json"), "application/json"},
        {QStringLiteral("xml"), "text/xml"}, {QStringLiteral("txt"), "text/plain"},
        {QStringLiteral("png"), "image/png"}, {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"}, {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("svg"), "image/svg+xml"}, {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("bmp"), "image/bmp"}, {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("woff"), "font/woff"}, {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"}, {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("mp3"), "audio/mpeg"}, {QStringLiteral("wav"), "audio/wav"},
        {QStringLiteral("ogg"), "audio/ogg"}, {QStringLiteral("mp4"), "video/mp4"},
    };
    // Any other name is a page, as local pages always were: a type the
    // engine cannot show would make it offer the file for saving.
    return types.value(QFileInfo(path).suffix().toLower(), QByteArrayLiteral("text/html"));
}

// Null leaves the address to the engine; a handler settles it here, be it with the file or with an
// error. It uses no object state and no browser, because ClientApp also calls it for the local
// responder with a null browser.
engine::ResourceHandlerRef ClientHandler::GetResourceHandler(engine::BrowserRef, const engine::Request &request)
{
    const QString address = request.url;
    if (address.contains(QLatin1Char('?')))
        qDebug().noquote() << applog::excerpt(address);
    if (!address.contains(QLatin1String("local")))
        return nullptr;
    const QString root = hostaccess::localRoot();
    if (root.isEmpty())
        return nullptr;
    const QString remainder = addressRemainder(address);
    bool exists = false;
    bool regularFile = false;
    const QString path = resolveInRoot(root, remainder, &exists, &regularFile);
    if (path.isEmpty())
        return engine::StreamResourceHandler::notFound(); // outside the root: refused
    // What cannot be looked at may be a local file all the same, which the
    // network's answer must not replace.
    if ((!exists || !regularFile) && cannotLookAt(path))
        return engine::StreamResourceHandler::failure(500);
    if (!exists) {
        qDebug().noquote() << applog::excerpt(path);
        return nullptr; // the engine loads the address itself
    }
    // A folder or an empty file is not served either.
    if (!regularFile || QFileInfo(path).size() == 0)
        return nullptr;
    // Every file goes out byte for byte with the type its name gives: read as
    // text, images and fonts would be corrupted, and Qt needs a type to show them.
    return engine::StreamResourceHandler::fromFile(mimeTypeForPath(path), path);
}

bool ClientHandler::RegisterSchemeHandler(const QString &schemeName, const QString &domainName)
{
    // shared_from_this needs a handler already owned by a shared_ptr, as main makes it, so this
    // cannot be called from the constructor.
    return engine::RegisterSchemeHandlerFactory(schemeName, domainName, shared_from_this());
}

engine::ResourceHandlerRef ClientHandler::Create(engine::BrowserRef, const QString &, const engine::Request &)
{
    // Type, bytes, status and read position of an answer are members, so each request gets an
    // object of its own; requests sharing one would overwrite each other's answer.
    return std::make_shared<ClientHandler>();
}

// Returns false for an address without .png in it. Otherwise the whole answer is prepared before
// Continue is called, so GetResponseHeaders already finds the final status and size.
bool ClientHandler::ProcessRequest(engine::Request &request, engine::ResourceCallbackRef callback)
{
    request.flags = 2;
    const QString address = request.url;
    if (!address.contains(QLatin1String(".png")))
        return false;
    const QString root = hostaccess::localRoot();
    const QString remainder = QUrl::fromPercentEncoding(addressRemainder(address).toUtf8());
    const int slash = remainder.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? remainder : remainder.left(slash);
    const QString mapped = root + QLatin1Char('/') + remainder;
    // Folders between the first one and the last /image fall away: with root /srv,
    // skin/a/b/image/x.png has the first part skin and the tail /image/x.png, which gives
    // /srv/skin/image/x.png.
    const int image = mapped.lastIndexOf(QLatin1String("/image"));
    const QString tail = image < 0 ? mapped : mapped.mid(image);
    const QString rebuilt = root + QLatin1Char('/') + first + tail;

    // The tests are not exclusive, so the last match wins: a path with both .png and .gif in it
    // goes out as gif. With no match the format stays empty and no image is written.
    QByteArray format;
    if (rebuilt.contains(QLatin1String(".png"))) {
        format = "png";
        m_mimeType = "image/png";
    }
    if (rebuilt.contains(QLatin1String(".jpg"))) {
        format = "jpg";
        m_mimeType = "image/jpg";
    }
    if (rebuilt.contains(QLatin1String(".gif"))) {
        format = "gif";
        m_mimeType = "image/gif";
    }

    bool exists = false;
    bool regularFile = false;
    // Takes the root and its slash off again, since resolveInRoot expects a relative name and
    // applies its checks to the rebuilt path, not to the requested one.
    const QString relative = rebuilt.mid(root.size() + 1);
    const QString path = resolveInRoot(root, relative, &exists, &regularFile);
    if (path.isEmpty() || !exists || !regularFile) {
        m_responseStatus = 404;
    } else {
        QImage img;
        // The picture is decoded and written anew in the chosen format, so the bytes agree with
        // m_mimeType even if the file holds another format than its name says. If loading or
        // saving fails, the body stays empty and the status is not changed.
        if (img.load(path) && !format.isEmpty()) {
            QBuffer buffer(&m_responseBytes);
            buffer.open(QIODevice::WriteOnly);
            if (!img.save(&buffer, format.constData()))
                m_responseBytes.clear();
        }
    }
    callback->Continue();
    return true;
}

void ClientHandler::GetResponseHeaders(engine::Response &response, qint64 &responseLength, QString &)
{
    // Only a missing image sets a status here; otherwise the one the response came with stands.
    if (m_responseStatus == 404) {
        response.status = 404;
        response.statusText = QStringLiteral("Not Found");
    }
    response.mimeType = m_mimeType;
    response.headers = {{"Cache-Control", "no-cache"},
                        {"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Allow-Credentials", "true"}};
    // Announces the exact number of bytes that ReadResponse will hand out, and rewinds so that
    // reading starts at the front.
    responseLength = m_responseBytes.size();
    m_readPosition = 0;
}

bool ClientHandler::ReadResponse(char *dataOut, int bytesToRead, int &bytesRead, engine::ResourceCallbackRef)
{
    bytesRead = 0;
    // Copies the next block and moves the position on: 10 bytes read in blocks of 4 come as 4, 4
    // and 2, then false with bytesRead 0 ends the body. An empty body ends on the first call.
    if (m_readPosition < quint32(m_responseBytes.size())) {
        const int n = qMin(int(m_responseBytes.size() - m_readPosition), bytesToRead);
        std::memcpy(dataOut, m_responseBytes.constData() + m_readPosition, size_t(n));
        m_readPosition += quint32(n);
        bytesRead = n;
        return true;
    }
    return false;
}

// --- policies ------------------------------------------------------------------------

void ClientHandler::OnBeforeContextMenu(engine::BrowserRef, const engine::ContextMenuParams &params,
                                        engine::MenuModel &model)
{
    const ClientProfile profile = hostaccess::clientProfile();
    // Only the exact text true counts. With it, the tools are appended to the engine's own menu,
    // and just for clicks on a page or frame; without it the menu is emptied.
    if (profile.value(QStringLiteral("Debug")) == QLatin1String("true")) {
        if (params.typeFlags & (engine::CM_TYPEFLAG_PAGE | engine::CM_TYPEFLAG_FRAME)) {
            if (model.GetCount() > 0)
                model.AddSeparator();
            model.AddItem(ID_SHOW_DEVTOOLS, QStringLiteral("Show DevTools"));
            model.AddItem(ID_CLOSE_DEVTOOLS, QStringLiteral("Close DevTools"));
            model.AddSeparator();
            model.AddItem(ID_INSPECT_ELEMENT, QStringLiteral("Inspect Element"));
            AddTestMenu(model);
        }
    } else if (model.GetCount() > 0) {
        model.Clear();
    }
}

bool ClientHandler::OnContextMenuCommand(engine::BrowserRef browser, const engine::ContextMenuParams &params,
                                         int commandId)
{
    // True means that the command was dealt with here. Ids that are neither tools nor test items
    // end in RunTestMenuCommand, which returns false for them.
    switch (commandId) {
    case ID_SHOW_DEVTOOLS:
        ShowDevTools(browser, QPoint());
        return true;
    case ID_CLOSE_DEVTOOLS:
        CloseDevTools(browser);
        return true;
    case ID_INSPECT_ELEMENT:
        ShowDevTools(browser, QPoint(params.x, params.y));
        return true;
    default:
        return RunTestMenuCommand(commandId);
    }
}

void ClientHandler::ShowDevTools(engine::BrowserRef browser, const QPoint &inspectElementAt)
{
    if (browser)
        browser->ShowDevTools(shared_from_this(), inspectElementAt);
}

void ClientHandler::CloseDevTools(engine::BrowserRef browser)
{
    if (browser)
        browser->CloseDevTools();
}

void ClientHandler::AddTestMenu(engine::MenuModel &model)
{
    if (model.GetCount() > 0)
        model.AddSeparator();
    engine::MenuModel *sub = model.AddSubMenu(ID_TESTMENU_SUBMENU, QStringLiteral("Context Menu Test"));
    sub->AddCheckItem(ID_TESTMENU_CHECKITEM, QStringLiteral("Check Item"));
    sub->AddRadioItem(ID_TESTMENU_RADIOITEM1, QStringLiteral("Radio Item 1"), 0);
    sub->AddRadioItem(ID_TESTMENU_RADIOITEM2, QStringLiteral("Radio Item 2"), 0);
    sub->AddRadioItem(ID_TESTMENU_RADIOITEM3, QStringLiteral("Radio Item 3"), 0);
    if (m_testCheckState)
        sub->SetChecked(ID_TESTMENU_CHECKITEM, true);
    sub->SetChecked(ID_TESTMENU_RADIOITEM1 + m_testRadioIndex, true);
}

bool ClientHandler::RunTestMenuCommand(int commandId)
{
    // Only the state is changed here; the mark shows the next time AddTestMenu builds the menu
    // from it.
    if (commandId == ID_TESTMENU_CHECKITEM) {
        m_testCheckState = !m_testCheckState;
        return true;
    }
    if (commandId >= ID_TESTMENU_RADIOITEM1 && commandId <= ID_TESTMENU_RADIOITEM3) {
        m_testRadioIndex = commandId - ID_TESTMENU_RADIOITEM1;
        return true;
    }
    return false;
}

bool ClientHandler::OnKeyEvent(engine::BrowserRef, const engine::KeyEvent &event)
{
    // Both codes count only when the event is a system key; as ordinary keys they give false.
    return event.isSystemKey && (event.windowsKeyCode == 121 || event.windowsKeyCode == 18);
}

QString ClientHandler::GetDownloadPath(const QString &fileName)
{
    // Creates the documents folder if it is missing and gives an empty path if that fails. A
    // suggested ../../x/report.pdf ends up as report.pdf directly in that folder.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QDir().mkpath(documents))
        return QString();
    // Only the name: a suggested name cannot point elsewhere.
    return documents + QLatin1Char('/') + QFileInfo(fileName).fileName();
}

void ClientHandler::OnBeforeDownload(engine::BrowserRef, const QString &suggestedName,
                                     std::shared_ptr<engine::DownloadCallback> callback)
{
    callback->Continue(GetDownloadPath(suggestedName), true);
}

bool ClientHandler::OnDragEnter(engine::BrowserRef, int allowedOperations)
{
    // The link bit is tested by itself, so a drag that allows copying as well as linking still
    // gives true.
    return (allowedOperations & engine::DRAG_OPERATION_LINK) != 0;
}

bool ClientHandler::OnBeforePopup(engine::BrowserRef, const QString &targetUrl, const QString &)
{
    // Only addresses for a web browser, the mail program or the one external
    // scheme the client hands on leave it: a page must not get local files or
    // other programs' schemes opened by the desktop.
    static const QStringList openable = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                         QStringLiteral("spotify")};
    // The scheme is taken from the parsed address and lowered, so HTTPS matches too. An address
    // that is not opened is dropped silently: the return value is the same either way.
    const QUrl url(targetUrl, QUrl::TolerantMode);
    if (url.isValid() && openable.contains(url.scheme().toLower()))
        QDesktopServices::openUrl(url);
    return true;
}

bool ClientHandler::OnQuotaRequest(engine::BrowserRef, const QString &, qint64 newSize,
                                   std::shared_ptr<engine::AllowCallback> callback)
{
    // A size of exactly 20971520 is still granted, 20971521 is not. The decision travels through
    // the callback, and the return value is true for a refusal as well.
    callback->Continue(newSize <= kQuotaLimit);
    return true;
}

void ClientHandler::OnProtocolExecution(engine::BrowserRef, const QString &url, bool &allowOsExecution)
{
    // The flag is only ever raised; for other schemes it keeps the value the caller put in.
    if (url.startsWith(QLatin1String("spotify:")))
        allowOsExecution = true;
}

bool ClientHandler::OnRequestGeolocationPermission(engine::BrowserRef, const QString &,
                                                   std::shared_ptr<engine::AllowCallback> callback)
{
    callback->Continue(true);
    return true;
}
