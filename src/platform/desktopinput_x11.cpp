// X11 pointer and character posting over a connection of our own, so that
// the macro thread never shares Qt's connection.
//
// A character that no key of the layout gives is put on a key code that the
// layout leaves unused. A receiver looks a key code up with the keymap it
// took when it read the last keymap change before the key (or, some, when it
// reads the key), so:
// - a key is sent only once the window has read every keymap change seen so
//   far: the window is asked for an answer to a ping, which it gives after
//   every event before it, and the key goes under a server grab, after a
//   last look that the keymap is as it was;
// - each key is followed by a ping, whose answer says the key was read; a
//   code is pointed at another character only once the window it was sent
//   to has read what was sent on it; a window that does not answer pings is
//   given time;
// - a keymap change that alters the meaning of a key not yet read (a
//   reload, say) may have reached the window first: the text ends there.
//
// Other programs lend codes too (another client on the same display), and
// a keymap reload takes back every code lent: a code is taken only after the
// server said, under a grab, that neither the layout nor another lender has
// it, and one lent before is used again only while the server still maps it
// to its character. A code a reload took back stays on record as ours until
// the window it was sent to has read it.
//
// The X server keeps these mappings after our connection closes. They are
// given back when the layer goes, and a record on the root window lets the
// next start, or a lender that finds no code free, give back those of a
// run that ended without doing so.
#include "platform/desktopinput.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window that answers pings may stay busy before a text stops:
// long past a program's work of some seconds.
constexpr int kReadBoundMs = 30000;
// The same as the layer goes, which should not hold up a quit for long.
constexpr int kLeavingBoundMs = 2000;
// How long a window that does not answer pings is given to read.
constexpr int kReadTimeMs = 100;
// A wait looks at its cancellation this often.
constexpr int kSliceMs = 20;

const char kRecordName[] = "_OXA_LENT_KEYCODES";

// Errors on our connections are about windows that went away meanwhile
// (the window under the pointer closes as it is typed into), which the
// requests' results tell; those of other connections go where they went.
std::mutex g_displaysLock;
std::set<Display *> g_displays;
XErrorHandler g_otherErrors = nullptr;

int onError(Display *d, XErrorEvent *e)
{
    XErrorHandler other;
    {
        std::lock_guard<std::mutex> lock(g_displaysLock);
        if (g_displays.count(d))
            return 0;
        other = g_otherErrors;
    }
    return other ? other(d, e) : 0;
}

void watchErrors(Display *d, bool on)
{
    std::lock_guard<std::mutex> lock(g_displaysLock);
    if (on) {
        g_displays.insert(d);
        const XErrorHandler previous = XSetErrorHandler(onError);
        if (previous != onError)
            g_otherErrors = previous;
    } else {
        g_displays.erase(d);
    }
}

struct Lent
{
    KeySym sym = NoSymbol;
    uint64_t used = 0;  // the send it was last used for
    bool wiped = false; // a keymap change took it back: ours until what was sent on it is read
};

// A key sent to a window that has not been seen to read it.
struct Sent
{
    long ping = 0; // the ping that followed it; 0 to a window that answers none
    uint64_t text = 0;
    KeyCode code = 0;
    unsigned int state = 0;
    KeySym sym = NoSymbol;
    Clock::time_point at;
};

// A window keys are sent to.
struct Receiver
{
    Window client = None;           // the window that answers pings for it; None when none does
    std::map<long, uint64_t> pings; // unanswered pings, with the keymap changes seen when each went
    uint64_t synced = 0;            // keymap changes it is known to have read
    std::deque<Sent> unread;        // oldest first
    uint64_t text = 0;              // the text keys go to it for; each awaitRead ends one
    bool misread = false;           // the keymap changed under a key of the text that it had not read
    bool gone = false;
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
        // What was sent last is read before its codes go back. Windows of
        // this process are given time instead of a ping: their event loop
        // may be what waits for us now.
        for (auto &r : m_receivers) {
            if (r.second.client && ofThisProcess(d, r.second.client))
                r.second.client = None;
        }
        waitFor(d, nullptr, [&] { return !anyUnread(); }, {}, Clock::now() + std::chrono::milliseconds(kLeavingBoundMs));
        XGrabServer(d);
        for (const auto &l : m_lent) {
            if (mapped(d, l.first) == l.second.sym)
                unmap(d, l.first);
        }
        m_lent.clear();
        writeRecord(d, {});
        XUngrabServer(d);
        XDestroyWindow(d, m_owner);
        XSync(d, False);
        watchErrors(d, false);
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

    PostResult postChar(unsigned long window, char32_t character, const std::function<bool()> &cancelled) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = display();
        if (!d || !window || character > 0x10FFFF)
            return PostResult::Failed;
        KeySym sym;
        if (character == U'\n' || character == U'\r')
            sym = XK_Return;
        else if (character == U'\t')
            sym = XK_Tab;
        else if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
            sym = KeySym(character);
        else
            sym = KeySym(0x01000000 | character);
        Receiver &r = receiver(d, window);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReadBoundMs);
        for (;;) {
            if (cancelled && cancelled())
                return PostResult::Cancelled;
            absorb(d);
            const PostResult trouble = troubleOf(&r);
            if (trouble != PostResult::Sent)
                return trouble;
            dropWiped(d);
            KeyCode code = 0;
            unsigned int state = 0;
            if (!keyOf(d, sym, code, state)) {
                state = 0;
                const PostResult lent = lend(d, r, sym, cancelled, deadline, code);
                if (lent != PostResult::Sent)
                    return lent;
            }
            // The window takes every keymap change it reads before the key
            // goes: the key then means what it means now, whatever changes
            // after it.
            if (r.client && r.synced < m_changes) {
                const PostResult synced = sync(d, r, cancelled, deadline);
                if (synced != PostResult::Sent)
                    return synced;
                continue; // the keymap may have changed meanwhile
            }
            XGrabServer(d);
            // A round trip: what the server did before the grab is in.
            const bool exists = windowExists(d, window);
            absorb(d);
            if (!exists)
                r.gone = true;
            const bool meant = meaning(d, code, state) == sym;
            const auto lent = m_lent.find(code);
            if (!meant && lent != m_lent.end())
                lent->second.wiped = true; // a keymap change took it back
            const bool ready = !r.gone && !r.misread && (!r.client || r.synced >= m_changes) && meant;
            if (ready)
                send(d, window, r, code, state, sym);
            XUngrabServer(d);
            XFlush(d);
            if (ready)
                return PostResult::Sent;
            if (Clock::now() >= deadline)
                return PostResult::Unread;
        }
    }

    PostResult awaitRead(unsigned long window, const std::function<bool()> &cancelled) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = m_display;
        const auto it = m_receivers.find(window);
        if (!d || it == m_receivers.end())
            return PostResult::Sent;
        Receiver &r = it->second;
        const PostResult read = waitFor(d, &r, [&] { return r.unread.empty(); }, cancelled,
                                        Clock::now() + std::chrono::milliseconds(kReadBoundMs));
        // What a change does to this text's keys from now on is no
        // concern of the next one.
        ++r.text;
        r.misread = false;
        return read;
    }

private:
    // The key of the layout that gives sym alone or with Shift. A code
    // another lender has on record is none: it goes on to another character
    // once that lender's own windows have read it.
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
        return (plain || shifted) && !lentByOthers(readRecord(d), code);
    }

    // A key code giving sym that no key of the layout has: one lent to it
    // before, else an unused one, else the one of ours used longest ago,
    // once every window it was sent to has read it.
    PostResult lend(Display *d, Receiver &r, KeySym sym, const std::function<bool()> &cancelled,
                    Clock::time_point deadline, KeyCode &code)
    {
        // Whether the server still maps one lent before so is looked at
        // under the grab the key goes in.
        for (const auto &l : m_lent) {
            if (l.second.sym == sym && !l.second.wiped) {
                code = l.first;
                return PostResult::Sent;
            }
        }
        for (;;) {
            if (claimUnused(d, sym, code))
                return PostResult::Sent;
            auto oldest = m_lent.end();
            for (auto it = m_lent.begin(); it != m_lent.end(); ++it) {
                if (!it->second.wiped && (oldest == m_lent.end() || it->second.used < oldest->second.used))
                    oldest = it;
            }
            if (oldest == m_lent.end()) {
                if (m_lent.empty())
                    return PostResult::NoKeyCode;
                // Every code of ours was taken back: one can be taken again
                // once what was sent on it is read.
                const PostResult read = waitFor(d, &r, [&] { return anyWipedRead(); }, cancelled, deadline);
                if (read != PostResult::Sent)
                    return read;
                dropWiped(d);
                continue;
            }
            code = oldest->first;
            const PostResult read = waitFor(d, &r, [&] { return !owed(code); }, cancelled, deadline);
            if (read != PostResult::Sent)
                return read;
            if (repoint(d, code, sym))
                return PostResult::Sent;
            m_lent[code].wiped = true; // taken back meanwhile: look again
            dropWiped(d);
        }
    }

    // Takes an unused code for sym once the server said, under a grab, that
    // neither the layout nor another lender has it. The codes found unused
    // before are tried first, then the server is looked at again.
    bool claimUnused(Display *d, KeySym sym, KeyCode &code)
    {
        for (bool looked = false;;) {
            if (m_free.empty()) {
                if (looked)
                    return false;
                looked = true;
                m_free = unusedCodes(d);
                // Another lender that went without giving its codes back
                // may hold them all.
                if (m_free.empty() && giveBackLeftovers(d))
                    m_free = unusedCodes(d);
                if (m_free.empty())
                    return false;
            }
            XGrabServer(d);
            const std::vector<long> entries = readRecord(d);
            bool claimed = false;
            while (!m_free.empty() && !claimed) {
                const KeyCode candidate = m_free.back();
                m_free.pop_back();
                if (m_lent.count(candidate) || !unused(d, candidate) || lentByOthers(entries, candidate))
                    continue;
                m_lent[candidate].sym = sym;
                // On record before the mapping: a run that ends anywhere in
                // between leaves nothing unrecorded.
                record(d, candidate, NoSymbol);
                point(d, candidate, sym);
                code = candidate;
                claimed = true;
            }
            XUngrabServer(d);
            XSync(d, False);
            if (claimed)
                return true;
        }
    }

    // Points a code of ours at sym, unless a keymap change took it back.
    bool repoint(Display *d, KeyCode code, KeySym sym)
    {
        Lent &l = m_lent[code];
        XGrabServer(d);
        const KeySym previous = l.sym;
        const bool ours = mapped(d, code) == previous;
        if (ours) {
            l = Lent();
            l.sym = sym;
            // The old one too until it is gone.
            record(d, code, previous);
            point(d, code, sym);
        }
        XUngrabServer(d);
        XSync(d, False);
        return ours;
    }

    // Codes without any key sym in the server's mapping now that no lender
    // has on record.
    std::vector<KeyCode> unusedCodes(Display *d)
    {
        std::vector<KeyCode> codes;
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(d, &min, &max);
        const std::vector<long> entries = readRecord(d);
        KeySym *syms = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
        for (int code = max; syms && code >= min; --code) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                empty = empty && syms[(code - min) * per + i] == NoSymbol;
            if (empty && !m_lent.count(KeyCode(code)) && !lentByOthers(entries, KeyCode(code)))
                codes.push_back(KeyCode(code));
        }
        if (syms)
            XFree(syms);
        return codes;
    }

    bool lentByOthers(const std::vector<long> &entries, KeyCode code) const
    {
        for (size_t i = 0; i < entries.size(); i += kEntry) {
            if (entries[i + 2] == long(code) && !ours(entries, i))
                return true;
        }
        return false;
    }

    static bool unused(Display *d, KeyCode code)
    {
        int per = 0;
        KeySym *syms = XGetKeyboardMapping(d, code, 1, &per);
        bool empty = true;
        for (int i = 0; syms && i < per; ++i)
            empty = empty && syms[i] == NoSymbol;
        if (syms)
            XFree(syms);
        return empty;
    }

    // What is known of the window keys go to. Windows that owe nothing
    // are forgotten as another one comes.
    Receiver &receiver(Display *d, Window window)
    {
        const auto found = m_receivers.find(window);
        if (found != m_receivers.end())
            return found->second;
        for (auto it = m_receivers.begin(); it != m_receivers.end();) {
            if (it->second.gone || it->second.unread.empty()) {
                watch(d, it->first, it->second.client, false);
                it = m_receivers.erase(it);
            } else {
                ++it;
            }
        }
        Receiver &r = m_receivers[window];
        r.client = pingable(d, window);
        watch(d, window, r.client, true);
        return r;
    }

    // Structure events of the window and of the one answering for it tell
    // when they go (the root window's are always selected).
    void watch(Display *d, Window window, Window client, bool on)
    {
        const Window root = DefaultRootWindow(d);
        for (Window w : {window, client}) {
            if (!w || w == root)
                continue;
            bool shared = false;
            for (const auto &r : m_receivers)
                shared = shared || (r.first != window && (r.first == w || r.second.client == w));
            if (on || !shared)
                XSelectInput(d, w, on ? StructureNotifyMask : NoEventMask);
        }
    }

    // Reads what came on our connection, in the server's order: ping
    // answers, keymap changes and windows that went.
    void absorb(Display *d)
    {
        // A window that answers no pings has read what it was sent some time ago.
        const auto read = Clock::now() - std::chrono::milliseconds(kReadTimeMs);
        for (auto &r : m_receivers) {
            while (!r.second.client && !r.second.unread.empty() && r.second.unread.front().at <= read)
                r.second.unread.pop_front();
        }
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == m_protocolsAtom
                && Atom(e.xclient.data.l[0]) == m_pingAtom) {
                answered(Window(e.xclient.data.l[2]), e.xclient.data.l[1]);
            } else if (e.type == DestroyNotify) {
                for (auto &r : m_receivers) {
                    if (r.first == e.xdestroywindow.window || r.second.client == e.xdestroywindow.window)
                        r.second.gone = true;
                }
            } else {
                keymapChanged(d, e);
            }
        }
    }

    // Other lenders ping too, and see the answers we see.
    void answered(Window client, long ping)
    {
        for (auto &r : m_receivers) {
            Receiver &x = r.second;
            const auto it = x.pings.find(ping);
            if (x.client != client || it == x.pings.end())
                continue;
            x.synced = std::max(x.synced, it->second);
            x.pings.erase(x.pings.begin(), std::next(it));
            while (!x.unread.empty() && x.unread.front().ping && x.unread.front().ping <= ping)
                x.unread.pop_front();
        }
    }

    void keymapChanged(Display *d, XEvent &e)
    {
        int first = 0, count = 0;
        if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
            if (e.xmapping.request == MappingPointer)
                return;
            if (e.xmapping.request == MappingKeyboard) {
                first = e.xmapping.first_keycode;
                count = e.xmapping.count;
            }
        } else if (m_xkbEvent >= 0 && e.type == m_xkbEvent) {
            auto &x = reinterpret_cast<XkbEvent &>(e);
            if (x.any.xkb_type == XkbMapNotify) {
                XkbRefreshKeyboardMapping(&x.map);
                first = x.map.first_key_sym;
                count = x.map.num_key_syms;
            } else if (x.any.xkb_type != XkbNewKeyboardNotify) {
                return;
            }
        } else {
            return;
        }
        ++m_changes;
        // One of our own codes changing is ours to know: none of them
        // changes while a window owes a read of it.
        const auto own = m_lent.find(KeyCode(first));
        if (count == 1 && own != m_lent.end() && !own->second.wiped)
            return;
        m_free.clear();
        checkUnread(d);
    }

    // After a keymap change: a key a window has not read that no longer
    // means what it was sent for may reach it with its new meaning; codes
    // of ours that lost their character are taken back.
    void checkUnread(Display *d)
    {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(d, &min, &max);
        KeySym *syms = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
        const auto meant = [&](KeyCode code, int level) {
            return syms && code >= min && code <= max && level < per ? syms[(code - min) * per + level] : NoSymbol;
        };
        for (auto &r : m_receivers) {
            for (const Sent &s : r.second.unread) {
                r.second.misread = r.second.misread
                                   || (s.text == r.second.text && meant(s.code, (s.state & ShiftMask) ? 1 : 0) != s.sym);
            }
        }
        for (auto &l : m_lent)
            l.second.wiped = l.second.wiped || meant(l.first, 0) != l.second.sym;
        if (syms)
            XFree(syms);
    }

    // Until done, the receiver that is typed to goes or misread a key, the
    // caller cancels, or the deadline.
    PostResult waitFor(Display *d, Receiver *r, const std::function<bool()> &done,
                       const std::function<bool()> &cancelled, Clock::time_point deadline)
    {
        for (;;) {
            absorb(d);
            const PostResult trouble = r && r->misread ? troubleOf(r) : PostResult::Sent;
            if (trouble != PostResult::Sent)
                return trouble;
            if (done())
                return PostResult::Sent;
            if (r && r->gone)
                return PostResult::Gone;
            if (cancelled && cancelled())
                return PostResult::Cancelled;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return PostResult::Unread;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, int(std::min<long long>(left, kSliceMs)));
        }
    }

    // Why keys cannot go on to the receiver; a keymap change is told once.
    static PostResult troubleOf(Receiver *r)
    {
        if (r->misread) {
            r->misread = false;
            return PostResult::KeymapChanged;
        }
        return r->gone ? PostResult::Gone : PostResult::Sent;
    }

    // Once the window has read every keymap change seen until now.
    PostResult sync(Display *d, Receiver &r, const std::function<bool()> &cancelled, Clock::time_point deadline)
    {
        absorb(d);
        const uint64_t changes = m_changes;
        ping(d, r);
        XFlush(d);
        return waitFor(d, &r, [&] { return r.synced >= changes; }, cancelled, deadline);
    }

    // Asks the receiver's client for an answer after every event before
    // this one.
    long ping(Display *d, Receiver &r)
    {
        const long id = ++m_pings;
        r.pings[id] = m_changes;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = r.client;
        e.xclient.message_type = m_protocolsAtom;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(m_pingAtom);
        e.xclient.data.l[1] = id;
        e.xclient.data.l[2] = long(r.client);
        XSendEvent(d, r.client, False, NoEventMask, &e);
        return id;
    }

    // The key, then a ping that says when it was read.
    void send(Display *d, Window window, Receiver &r, KeyCode code, unsigned int state, KeySym sym)
    {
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
        Sent sent;
        sent.text = r.text;
        sent.code = code;
        sent.state = state;
        sent.sym = sym;
        sent.at = Clock::now();
        if (r.client)
            sent.ping = ping(d, r);
        r.unread.push_back(sent);
        const auto lent = m_lent.find(code);
        if (lent != m_lent.end())
            lent->second.used = ++m_sends;
    }

    bool anyUnread() const
    {
        for (const auto &r : m_receivers) {
            if (!r.second.gone && !r.second.unread.empty())
                return true;
        }
        return false;
    }

    // A window that has not read what was sent on the code.
    bool owed(KeyCode code) const
    {
        for (const auto &r : m_receivers) {
            if (r.second.gone)
                continue;
            for (const Sent &s : r.second.unread) {
                if (s.code == code)
                    return true;
            }
        }
        return false;
    }

    bool anyWipedRead() const
    {
        for (const auto &l : m_lent) {
            if (l.second.wiped && !owed(l.first))
                return true;
        }
        return false;
    }

    // Codes a keymap change took back go off our record once nothing sent
    // on them is unread.
    void dropWiped(Display *d)
    {
        bool dropped = false;
        for (auto it = m_lent.begin(); it != m_lent.end();) {
            if (it->second.wiped && !owed(it->first)) {
                it = m_lent.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
        if (!dropped)
            return;
        XGrabServer(d);
        record(d, 0, NoSymbol);
        XUngrabServer(d);
        XFlush(d);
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

    static bool windowExists(Display *d, Window w)
    {
        Window root = None;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        return XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth) != 0;
    }

    bool ofThisProcess(Display *d, Window w)
    {
        const std::vector<long> pid = readLongs(d, w, m_pidAtom, XA_CARDINAL);
        return pid.size() == 1 && pid[0] == long(::getpid());
    }

    static KeySym mapped(Display *d, KeyCode code) { return meaning(d, code, 0); }

    // What the server maps the key to now, with Shift in state or without.
    static KeySym meaning(Display *d, KeyCode code, unsigned int state)
    {
        const int level = (state & ShiftMask) ? 1 : 0;
        int per = 0;
        KeySym *syms = XGetKeyboardMapping(d, code, 1, &per);
        const KeySym sym = syms && per > level ? syms[level] : NoSymbol;
        if (syms)
            XFree(syms);
        return sym;
    }

    static void point(Display *d, KeyCode code, KeySym sym)
    {
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, code, 2, syms, 1);
    }

    static void unmap(Display *d, KeyCode code) { point(d, code, NoSymbol); }

    // The record on the root window: (owner window, its token, key code, key
    // sym) for each code lent. The owner is a window of the lending
    // connection, which the server destroys when the connection ends, and
    // carries the token: a window id is used again by later connections.
    static constexpr size_t kEntry = 4;

    std::vector<long> readLongs(Display *d, Window w) { return readLongs(d, w, m_recordAtom, XA_INTEGER); }

    static std::vector<long> readLongs(Display *d, Window w, Atom property, Atom wanted)
    {
        std::vector<long> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, wanted, &type, &format, &count, &after,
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

    // Our codes on record, and the previous sym of code while it changes;
    // the caller holds the server.
    void record(Display *d, KeyCode code, KeySym previous)
    {
        std::vector<long> mine;
        for (const auto &l : m_lent)
            mine.insert(mine.end(), {long(m_owner), m_token, long(l.first), long(l.second.sym)});
        if (previous != NoSymbol)
            mine.insert(mine.end(), {long(m_owner), m_token, long(code), long(previous)});
        writeRecord(d, mine);
    }

    // Gives back the codes of lending connections that are gone, where they
    // still hold what was lent; true when any were on record.
    bool giveBackLeftovers(Display *d)
    {
        XGrabServer(d);
        const std::vector<long> entries = readRecord(d);
        bool others = false;
        for (size_t i = 0; i < entries.size() && !others; i += kEntry)
            others = !ours(entries, i);
        if (!others) {
            XUngrabServer(d);
            XFlush(d);
            return false;
        }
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
            if (ours(entries, i) || (windows.count(owner) && readLongs(d, owner) == std::vector<long>{entries[i + 1]}))
                kept.insert(kept.end(), entries.begin() + long(i), entries.begin() + long(i + kEntry));
            else if (code >= min && code <= max && mapped(d, KeyCode(code)) == KeySym(entries[i + 3]))
                unmap(d, KeyCode(code));
        }
        if (kept.size() != entries.size())
            setLongs(d, DefaultRootWindow(d), kept);
        XUngrabServer(d);
        XSync(d, False);
        return kept.size() != entries.size();
    }

    Display *display()
    {
        if (!m_display && !m_tried) {
            m_tried = true;
            Display *d = XOpenDisplay(nullptr);
            if (!d)
                return nullptr;
            watchErrors(d, true);
            XSetWindowAttributes attributes{};
            m_owner = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                                    &attributes);
            m_recordAtom = XInternAtom(d, kRecordName, False);
            std::random_device random;
            m_token = long(random() & 0x7FFFFFFF) | 1;
            m_pings = long(random() & 0x3FFFFFFF);
            setLongs(d, m_owner, {m_token});
            m_protocolsAtom = XInternAtom(d, "WM_PROTOCOLS", False);
            m_pingAtom = XInternAtom(d, "_NET_WM_PING", False);
            m_pidAtom = XInternAtom(d, "_NET_WM_PID", False);
            // Answers to pings go to the root window, for the window
            // manager (some programs mark them for structure, some for
            // substructure events); the latter also tell of top-level
            // windows that go.
            XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask | SubstructureNotifyMask);
            // Keymap reloads (a new keyboard description) and changes of
            // single keys, as events of their own.
            int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
            if (XkbQueryExtension(d, &opcode, &m_xkbEvent, &error, &major, &minor)) {
                const unsigned long mask = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
                XkbSelectEvents(d, XkbUseCoreKbd, mask, mask);
            } else {
                m_xkbEvent = -1;
            }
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
    Atom m_recordAtom = None, m_protocolsAtom = None, m_pingAtom = None, m_pidAtom = None;
    int m_xkbEvent = -1;
    std::map<KeyCode, Lent> m_lent;        // codes lent to characters
    std::vector<KeyCode> m_free;           // codes found unused, tried before the server is looked at again
    std::map<Window, Receiver> m_receivers; // by the window keys go to
    uint64_t m_changes = 0;                // keymap changes read on our connection
    uint64_t m_sends = 0;
    long m_pings = 0;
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
