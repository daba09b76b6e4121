// X11 pointer and character posting over a connection of our own, so that
// the macro thread never shares Qt's connection.
//
// A character that no key of the layout gives is put on a key code that the
// layout leaves unused. A receiver looks a key code up when it reads the key
// event, with the mapping it has then, so a code is pointed at another
// character only once the window it was sent to has read what was sent on
// it: the window is asked for an answer to a ping, which it gives after
// every event before it; a window that does not answer pings is given time.
//
// The X server keeps these mappings after our connection closes. They are
// given back when the layer goes, and a record on the root window lets the
// next start give back those of a run that ended without doing so.
#include "platform/desktopinput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window that answers pings may take to answer one.
constexpr int kPingTimeoutMs = 5000;
// How long a window that does not answer pings is given to read.
constexpr int kReadTimeMs = 100;

const char kRecordName[] = "_OXA_LENT_KEYCODES";

struct Lent
{
    KeySym sym = NoSymbol;
    uint64_t used = 0;       // the send it was last used for
    Window target = None;    // the window it was last sent to
    bool unread = false;     // sent since that window last showed it read everything
    Clock::time_point sentAt;
};

class X11DesktopInput : public DesktopInput
{
public:
    X11DesktopInput()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        display(); // gives back what an earlier run left lent
    }

    ~X11DesktopInput() override
    {
        Display *d = m_display;
        if (!d)
            return;
        // What was sent last is read before its codes go back. Without
        // pings: the window may be one of this process, whose event loop
        // may be what waits for us now.
        std::set<Window> targets;
        for (const auto &l : m_lent) {
            if (l.second.unread)
                targets.insert(l.second.target);
        }
        for (Window target : targets)
            waitUntilRead(d, target, false);
        XGrabServer(d);
        for (const auto &l : m_lent) {
            if (mapped(d, l.first) == l.second.sym)
                unmap(d, l.first);
        }
        m_lent.clear();
        writeRecord(d, {});
        XUngrabServer(d);
        XDestroyWindow(d, m_owner);
        XCloseDisplay(d);
    }

    bool cursorPos(int &x, int &y) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = display();
        if (!d)
            return false;
        Window root, child;
        int wx, wy;
        unsigned int mask;
        if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask))
            return false;
        return true;
    }

    bool setCursorPos(int x, int y) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = display();
        if (!d)
            return false;
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
        XFlush(d);
        return true;
    }

    unsigned long windowAt(int x, int y) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = display();
        if (!d)
            return 0;
        // Walk down to the deepest window under the point, as key input goes there.
        Window parent = DefaultRootWindow(d), child = None, found = None;
        int tx, ty;
        while (XTranslateCoordinates(d, DefaultRootWindow(d), parent, x, y, &tx, &ty, &child) && child != None) {
            found = child;
            parent = child;
        }
        return found;
    }

    bool postChar(unsigned long window, char32_t character) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = display();
        if (!d || !window || character > 0x10FFFF)
            return false;
        KeySym sym;
        if (character == U'\n' || character == U'\r')
            sym = XK_Return;
        else if (character == U'\t')
            sym = XK_Tab;
        else if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
            sym = KeySym(character);
        else
            sym = KeySym(0x01000000 | character);
        KeyCode code = 0;
        unsigned int state = 0;
        if (!keyOf(d, sym, code, state) && !(code = lend(d, sym)))
            return false;
        XKeyEvent e{};
        e.display = d;
        e.window = window;
        e.root = DefaultRootWindow(d);
        e.time = CurrentTime;
        e.same_screen = True;
        e.keycode = code;
        e.state = state;
        e.type = KeyPress;
        XSendEvent(d, window, True, KeyPressMask, reinterpret_cast<XEvent *>(&e));
        e.type = KeyRelease;
        XSendEvent(d, window, True, KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
        XFlush(d);
        auto it = m_lent.find(code);
        if (it != m_lent.end()) {
            it->second.used = ++m_sends;
            it->second.target = window;
            it->second.unread = true;
            it->second.sentAt = Clock::now();
        }
        return true;
    }

private:
    // The key of the layout that gives sym alone or with Shift.
    bool keyOf(Display *d, KeySym sym, KeyCode &code, unsigned int &state)
    {
        code = XKeysymToKeycode(d, sym);
        if (!code || m_lent.count(code))
            return false;
        int per = 0;
        KeySym *syms = XGetKeyboardMapping(d, code, 1, &per);
        const bool plain = syms && per > 0 && syms[0] == sym;
        const bool shifted = syms && per > 1 && syms[1] == sym;
        if (syms)
            XFree(syms);
        state = plain ? 0 : ShiftMask;
        return plain || shifted;
    }

    // A key code without keys in the layout, now giving sym; the one used
    // longest ago is taken back when none is left, once its receiver has
    // read it. 0 when there is none.
    KeyCode lend(Display *d, KeySym sym)
    {
        for (const auto &l : m_lent) {
            if (l.second.sym == sym)
                return l.first;
        }
        if (m_free.empty() && !m_searched) {
            m_searched = true;
            int min = 0, max = 0, per = 0;
            XDisplayKeycodes(d, &min, &max);
            KeySym *syms = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
            for (int code = max; syms && code >= min; --code) {
                bool empty = true;
                for (int i = 0; i < per; ++i)
                    empty = empty && syms[(code - min) * per + i] == NoSymbol;
                if (empty)
                    m_free.push_back(KeyCode(code));
            }
            if (syms)
                XFree(syms);
        }
        KeyCode code = 0;
        KeySym previous = NoSymbol;
        if (!m_free.empty()) {
            code = m_free.back();
            m_free.pop_back();
        } else if (!m_lent.empty()) {
            const auto oldest = std::min_element(m_lent.begin(), m_lent.end(), [](const auto &a, const auto &b) {
                return a.second.used < b.second.used;
            });
            if (oldest->second.unread)
                waitUntilRead(d, oldest->second.target);
            code = oldest->first;
            previous = oldest->second.sym;
        } else {
            return 0;
        }
        Lent &l = m_lent[code];
        l = Lent();
        l.sym = sym;
        // On record before the mapping, the old one too until it is gone: a
        // run that ends anywhere in between leaves nothing unrecorded.
        record(d, code, previous);
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, code, 2, syms, 1);
        // The receiver reads the new mapping before the key that uses it.
        XSync(d, False);
        return code;
    }

    // Until the window has read what was sent to it: its answer to a ping,
    // which comes after every event before it, or some time.
    void waitUntilRead(Display *d, Window target, bool mayPing = true)
    {
        const auto silent = m_silentUntil.find(target);
        const bool recent = silent != m_silentUntil.end() && Clock::now() < silent->second;
        const Window client = recent || !mayPing ? None : pingable(d, target);
        if (!client || !ping(d, client)) {
            // A window that let a ping go unanswered is not asked again for a while.
            if (client && !recent)
                m_silentUntil[target] = Clock::now() + std::chrono::seconds(10);
            Clock::time_point last = Clock::now() - std::chrono::hours(1);
            for (const auto &l : m_lent) {
                if (l.second.unread && l.second.target == target)
                    last = std::max(last, l.second.sentAt);
            }
            std::this_thread::sleep_until(last + std::chrono::milliseconds(kReadTimeMs));
        }
        for (auto &l : m_lent) {
            if (l.second.target == target)
                l.second.unread = false;
        }
    }

    // The window or the nearest ancestor that says it answers pings.
    Window pingable(Display *d, Window w)
    {
        const Window root = DefaultRootWindow(d);
        while (w && w != root) {
            Atom *protocols = nullptr;
            int count = 0;
            bool answers = false;
            if (XGetWMProtocols(d, w, &protocols, &count)) {
                answers = std::find(protocols, protocols + count, m_pingAtom) != protocols + count;
                XFree(protocols);
            }
            if (answers)
                return w;
            Window r = None, parent = None, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, w, &r, &parent, &children, &n))
                return None;
            if (children)
                XFree(children);
            w = parent;
        }
        return None;
    }

    bool ping(Display *d, Window client)
    {
        const Window root = DefaultRootWindow(d);
        // The answer is sent to the root window, for the window manager
        // (some programs mark it for structure, some for substructure
        // events).
        XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = client;
        e.xclient.message_type = m_protocolsAtom;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(m_pingAtom);
        e.xclient.data.l[1] = long(++m_pings);
        e.xclient.data.l[2] = long(client);
        XSendEvent(d, client, False, NoEventMask, &e);
        XFlush(d);
        const auto end = Clock::now() + std::chrono::milliseconds(kPingTimeoutMs);
        bool answered = false;
        while (!answered) {
            while (!answered && XPending(d)) {
                XEvent in;
                XNextEvent(d, &in);
                answered = in.type == ClientMessage && in.xclient.message_type == m_protocolsAtom
                           && in.xclient.data.l[0] == long(m_pingAtom) && in.xclient.data.l[1] == long(m_pings);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (answered || left <= 0)
                break;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
        XSelectInput(d, root, NoEventMask);
        XSync(d, True); // and drops what came meanwhile
        return answered;
    }

    static KeySym mapped(Display *d, KeyCode code)
    {
        int per = 0;
        KeySym *syms = XGetKeyboardMapping(d, code, 1, &per);
        const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
        if (syms)
            XFree(syms);
        return sym;
    }

    static void unmap(Display *d, KeyCode code)
    {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(d, code, 2, none, 1);
    }

    // The record on the root window: (owner window, its token, key code, key
    // sym) for each code lent. The owner is a window of the lending
    // connection, which the server destroys when the connection ends, and
    // carries the token: a window id is used again by later connections.
    static constexpr size_t kEntry = 4;

    std::vector<long> readLongs(Display *d, Window w)
    {
        std::vector<long> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, m_recordAtom, 0, 1 << 16, False, XA_INTEGER, &type, &format, &count, &after,
                               &data) == Success && data && format == 32) {
            const long *values = reinterpret_cast<const long *>(data);
            out.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return out;
    }

    std::vector<long> readRecord(Display *d)
    {
        std::vector<long> out = readLongs(d, DefaultRootWindow(d));
        out.resize(out.size() / kEntry * kEntry);
        return out;
    }

    void setLongs(Display *d, Window w, const std::vector<long> &values)
    {
        if (values.empty())
            XDeleteProperty(d, w, m_recordAtom);
        else
            XChangeProperty(d, w, m_recordAtom, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(values.data()), int(values.size()));
    }

    bool ours(const std::vector<long> &entries, size_t i) const
    {
        return Window(entries[i]) == m_owner && entries[i + 1] == m_token;
    }

    // Replaces this connection's entries with these; the caller holds the server.
    void writeRecord(Display *d, const std::vector<long> &mine)
    {
        std::vector<long> all;
        const std::vector<long> old = readRecord(d);
        for (size_t i = 0; i < old.size(); i += kEntry) {
            if (!ours(old, i))
                all.insert(all.end(), old.begin() + long(i), old.begin() + long(i + kEntry));
        }
        all.insert(all.end(), mine.begin(), mine.end());
        setLongs(d, DefaultRootWindow(d), all);
    }

    // Our codes on record, and the previous sym of code while it changes.
    void record(Display *d, KeyCode code, KeySym previous)
    {
        std::vector<long> mine;
        for (const auto &l : m_lent)
            mine.insert(mine.end(), {long(m_owner), m_token, long(l.first), long(l.second.sym)});
        if (previous != NoSymbol)
            mine.insert(mine.end(), {long(m_owner), m_token, long(code), long(previous)});
        XGrabServer(d);
        writeRecord(d, mine);
        XUngrabServer(d);
    }

    // Gives back the codes of lending connections that are gone, where they
    // still hold what was lent.
    void giveBackLeftovers(Display *d)
    {
        XGrabServer(d);
        const std::vector<long> entries = readRecord(d);
        std::set<Window> windows;
        Window r = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &n) && children) {
            windows.insert(children, children + n);
            XFree(children);
        }
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        std::vector<long> kept;
        for (size_t i = 0; i < entries.size(); i += kEntry) {
            const Window owner = Window(entries[i]);
            const long code = entries[i + 2];
            // Under the grab the window cannot go between the two looks.
            if (windows.count(owner) && readLongs(d, owner) == std::vector<long>{entries[i + 1]})
                kept.insert(kept.end(), entries.begin() + long(i), entries.begin() + long(i + kEntry));
            else if (code >= min && code <= max && mapped(d, KeyCode(code)) == KeySym(entries[i + 3]))
                unmap(d, KeyCode(code));
        }
        if (kept.size() != entries.size())
            setLongs(d, DefaultRootWindow(d), kept);
        XUngrabServer(d);
        XSync(d, False);
    }

    Display *display()
    {
        if (!m_display && !m_tried) {
            m_tried = true;
            Display *d = XOpenDisplay(nullptr);
            if (!d)
                return nullptr;
            XSetWindowAttributes attributes{};
            m_owner = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                                    &attributes);
            m_recordAtom = XInternAtom(d, kRecordName, False);
            std::random_device random;
            m_token = long(random() & 0x7FFFFFFF) | 1;
            setLongs(d, m_owner, {m_token});
            m_protocolsAtom = XInternAtom(d, "WM_PROTOCOLS", False);
            m_pingAtom = XInternAtom(d, "_NET_WM_PING", False);
            giveBackLeftovers(d);
            m_display = d;
        }
        return m_display;
    }

    std::mutex m_lock;
    Display *m_display = nullptr;
    bool m_tried = false;
    Window m_owner = None; // ours for as long as the connection lives
    long m_token = 0;      // on it, and with our entries on record
    Atom m_recordAtom = None, m_protocolsAtom = None, m_pingAtom = None;
    std::map<KeyCode, Lent> m_lent; // codes lent to characters
    std::vector<KeyCode> m_free;    // unused codes not lent yet
    bool m_searched = false;
    uint64_t m_sends = 0;
    long m_pings = 0;
    std::map<Window, Clock::time_point> m_silentUntil; // windows that let a ping go unanswered
};

std::mutex g_lock;
std::shared_ptr<DesktopInput> g_input;

} // namespace

std::shared_ptr<DesktopInput> makeX11DesktopInput() { return std::make_shared<X11DesktopInput>(); }

DesktopInput &desktopInput()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_input)
        g_input = makeX11DesktopInput();
    return *g_input;
}

void setDesktopInput(std::shared_ptr<DesktopInput> input)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_input = std::move(input);
}

} // namespace platform
