/*
 * Runs a private X server with the desktop programs a test asks for, and inspects the result
 * through Xlib. The constructor starts the server, learns its display number and only then starts
 * the parts, each of which counts as up once its X selection has an owner. Every query opens a
 * short connection of its own and returns plain values, so no Xlib resource outlives a call.
 * Teardown runs the other way round, with the server last.
 */
#include "desktopsession.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One Xlib connection for one question.
class Connection
{
public:
    // XOpenDisplay gives null when the display cannot be reached, so users must check get() before
    // passing it to Xlib.
    explicit Connection(const QString &display) : m_dpy(XOpenDisplay(display.toLocal8Bit().constData())) {}
    ~Connection()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    Display *get() const { return m_dpy; }

private:
    Display *m_dpy;
};

// Returns a copy of the property's bytes. It is empty when the property is missing or has another
// type than the one asked for.
QByteArray property(Display *dpy, Window w, const char *name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom atom = XInternAtom(dpy, name, False);
    // The length counts 32-bit units, so 4096 reads at most 16384 bytes of the property.
    if (XGetWindowProperty(dpy, w, atom, 0, 4096, False, type, &actual, &format, &count, &after, &data) != Success
        || !data)
        return QByteArray();
    // Xlib delivers format 32 items as C longs, whatever their size: where a long has 8 bytes,
    // three items take 24 bytes, not 12.
    const int unit = format == 32 ? int(sizeof(long)) : format / 8;
    QByteArray out(reinterpret_cast<const char *>(data), int(count) * unit);
    XFree(data);
    return out;
}

// Meant for format 32 properties. 0 stands for a missing or too short value as well as for a real
// zero.
long firstLong(const QByteArray &bytes)
{
    return bytes.size() >= int(sizeof(long)) ? *reinterpret_cast<const long *>(bytes.constData()) : 0;
}

DesktopWindow describe(Display *dpy, Window w)
{
    DesktopWindow d;
    d.id = w;
    XWindowAttributes attrs;
    // The window may have gone since it was listed. The call then fails and rect and viewable keep
    // their defaults.
    if (XGetWindowAttributes(dpy, w, &attrs)) {
        int x = 0, y = 0;
        Window child;
        // The attributes give a position relative to the parent, which is often a window manager's
        // frame. Translating the window's own origin gives screen coordinates: 1,20 inside a frame
        // at 100,50 becomes 101,70, borders aside.
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        d.rect = QRect(x, y, attrs.width, attrs.height);
        // IsViewable means that the window and all its ancestors are mapped. It can still be
        // covered by others.
        d.viewable = attrs.map_state == IsViewable;
    }
    const QByteArray state = property(dpy, w, "WM_STATE", AnyPropertyType);
    // The first item of WM_STATE is the state: 1 for normal, 3 for iconic. A window without the
    // property gets 0, the same as withdrawn.
    d.wmState = int(firstLong(state));
    // The UTF-8 title is preferred, with the older WM_NAME for windows that set no other.
    QByteArray name = property(dpy, w, "_NET_WM_NAME", AnyPropertyType);
    if (name.isEmpty())
        name = property(dpy, w, "WM_NAME", AnyPropertyType);
    d.name = QString::fromUtf8(name);
    // WM_CLASS holds two zero-terminated strings, instance and class. From "app\0App\0" this takes
    // "app".
    d.wmClass = QString::fromLatin1(property(dpy, w, "WM_CLASS", XA_STRING).split('\0').value(0));
    return d;
}

// Visits every window below w, but not w itself, each parent before its children. The recursion
// matters because a window manager puts client windows inside its frames. A window that vanished
// meanwhile just ends its branch.
template <typename F>
void walk(Display *dpy, Window w, const F &visit)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        visit(children[i]);
        walk(dpy, children[i], visit);
    }
    if (children)
        XFree(children);
}

// Xlib's default handler ends the whole process on an error, and asking about a window that has
// just closed is such an error. With this one the call only reports failure.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

} // namespace

DesktopSession::DesktopSession(int parts, const QSize &screen)
    : m_screen(screen)
{
    // The handler applies to the whole process, not to one display, and is in place before any
    // connection opens.
    XSetErrorHandler(ignoreErrors);
    m_server.setProgram(QStringLiteral("Xvfb"));
    // A white root: a shadow shades it, an opaque band shows as a black bar.
    m_server.setArguments({QStringLiteral("-wr"), QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    if (!m_server.waitForStarted(10000))
        return;
    // With -displayfd the server picks a free display and writes its number and a newline once it
    // is ready. The text may come in pieces: "1" and then "2\n" make ":12".
    QByteArray number;
    while (!number.contains('\n') && m_server.waitForReadyRead(10000))
        number += m_server.readAllStandardOutput();
    if (number.trimmed().isEmpty())
        return;
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    m_ok = true;
    // parts is a bit mask, and the order of this list is the order of starting. One failure clears
    // m_ok but the remaining parts are still started.
    for (Part part : {WindowManager, Compositor, Tray})
        if ((parts & part) && !startPart(part))
            m_ok = false;
}

DesktopSession::~DesktopSession()
{
    // Last started, first stopped. The parts are clients of the display, so they end before the
    // server does. Each gets 3 seconds to leave before it is killed.
    for (auto it = m_parts.rbegin(); it != m_parts.rend(); ++it) {
        it->second->terminate();
        if (!it->second->waitForFinished(3000)) {
            it->second->kill();
            it->second->waitForFinished(3000);
        }
    }
    m_parts.clear();
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(3000);
    }
}

bool DesktopSession::waitForSelection(const char *name, int timeoutMs, const QProcess *owner) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && owner->state() != QProcess::NotRunning) {
        // A fresh connection for each try, so one that cannot be opened yet only costs another
        // round.
        Connection c(m_display);
        // Programs of these kinds announce themselves by owning a well-known selection, so an
        // owner shows more than a started process would.
        if (c.get() && XGetSelectionOwner(c.get(), XInternAtom(c.get(), name, False)) != None)
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool DesktopSession::startPart(Part part)
{
    // On a loaded machine a part may take its time to take its selection, or
    // end before it did: it gets a second start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/oxa-no-session-bus"));
        // Keeps GTK programs from looking for the accessibility bus.
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        p->setProcessEnvironment(env);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        const char *selection = nullptr;
        switch (part) {
        case WindowManager:
            p->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            // The trailing 0 in this and the other selection names is the screen number. The
            // server has only screen 0.
            selection = "WM_S0";
            break;
        case Tray:
            p->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                QStringLiteral("request"), QStringLiteral("--height"),
                                                QStringLiteral("32"), QStringLiteral("--SetDockType"),
                                                QStringLiteral("true")});
            selection = "_NET_SYSTEM_TRAY_S0";
            break;
        case Compositor:
            p->start(QStringLiteral("xcompmgr"), QStringList());
            selection = "_NET_WM_CM_S0";
            break;
        }
        if (!p->waitForStarted(10000))
            continue;
        // Both are taken before the move, which leaves p null. The pointer stays good while
        // m_parts owns the process, even if the container grows.
        const QProcess *process = p.get();
        const QString program = p->program();
        m_parts.emplace_back(int(part), std::move(p));
        if (waitForSelection(selection, 20000, process))
            return true;
        qWarning("desktop %s: %s did not take %s", qPrintable(m_display), qPrintable(program), selection);
        // Clears the failed process away before the next attempt, so that the two do not compete
        // for the selection. process dangles from here on.
        stopPart(part);
    }
    return false;
}

void DesktopSession::stopPart(Part part)
{
    for (auto it = m_parts.begin(); it != m_parts.end(); ++it) {
        if (it->first == int(part)) {
            it->second->terminate();
            it->second->waitForFinished(3000);
            // Erasing destroys the QProcess, which kills a program that outlasted the wait. It
            // also invalidates the iterator, hence the return at once.
            m_parts.erase(it);
            return;
        }
    }
}

QList<DesktopWindow> DesktopSession::windowsOf(qint64 pid) const
{
    QList<DesktopWindow> out;
    Connection c(m_display);
    if (!c.get())
        return out;
    // Covers nested and unmapped windows too. pid must be a real one: a window without the
    // property reads as 0, so 0 would match all of those.
    walk(c.get(), DefaultRootWindow(c.get()), [&](Window w) {
        if (firstLong(property(c.get(), w, "_NET_WM_PID", XA_CARDINAL)) == pid)
            out.append(describe(c.get(), w));
    });
    return out;
}

QList<DesktopWindow> DesktopSession::windowsNamed(const QString &name) const
{
    QList<DesktopWindow> out;
    Connection c(m_display);
    if (!c.get())
        return out;
    walk(c.get(), DefaultRootWindow(c.get()), [&](Window w) {
        const DesktopWindow d = describe(c.get(), w);
        // An exact, case-sensitive match on either the instance name or the title.
        if (d.wmClass == name || d.name == name)
            out.append(d);
    });
    return out;
}

unsigned long DesktopSession::activeWindow() const
{
    Connection c(m_display);
    if (!c.get())
        return 0;
    const long active = firstLong(property(c.get(), DefaultRootWindow(c.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    if (active)
        return (unsigned long)active;
    // Without a window manager to set the property, the input focus answers instead. This may be a
    // child window, or the special values None (0) and PointerRoot (1).
    Window focus = None;
    int revert = 0;
    XGetInputFocus(c.get(), &focus, &revert);
    return focus;
}

QImage DesktopSession::screenshot(const QString &savePath) const
{
    Connection c(m_display);
    if (!c.get())
        return QImage();
    const Window root = DefaultRootWindow(c.get());
    // The area must lie within the root window, which holds because the server was started with
    // m_screen as its size.
    XImage *x = XGetImage(c.get(), root, 0, 0, unsigned(m_screen.width()), unsigned(m_screen.height()), AllPlanes,
                          ZPixmap);
    if (!x)
        return QImage();
    // The screen has a depth of 24, so the colour is in the low 24 bits of a pixel. The mask keeps
    // those and the top byte is set to opaque: 0x123456 becomes 0xff123456.
    QImage image(m_screen, QImage::Format_RGB32);
    for (int y = 0; y < m_screen.height(); ++y)
        for (int xx = 0; xx < m_screen.width(); ++xx)
            image.setPixel(xx, y, 0xff000000u | (XGetPixel(x, xx, y) & 0xffffff));
    // Frees the pixel data along with the structure, so it has to follow the copying.
    XDestroyImage(x);
    if (!savePath.isEmpty())
        image.save(savePath);
    return image;
}

bool DesktopSession::xdotool(const QStringList &args) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    // False also when the program cannot be started or takes over 10 seconds. In the latter case
    // p's destructor kills it.
    return p.waitForFinished(10000) && p.exitCode() == 0;
}
