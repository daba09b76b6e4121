// X11 pointer and character posting over a connection of our own, so that
// the macro thread never shares Qt's connection. A character that no key of
// the layout gives is put on a key code that the layout leaves unused; those
// codes get their empty mapping back when the connection closes.
#include "platform/desktopinput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <map>

namespace platform {

namespace {

class X11DesktopInput : public DesktopInput
{
public:
    ~X11DesktopInput() override
    {
        if (!m_display)
            return;
        for (const auto &lent : m_lent) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(m_display, lent.first, 2, none, 1);
        }
        XCloseDisplay(m_display);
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
        return true;
    }

private:
    // The key of the layout that gives sym alone or with Shift.
    static bool keyOf(Display *d, KeySym sym, KeyCode &code, unsigned int &state)
    {
        code = XKeysymToKeycode(d, sym);
        if (!code)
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

    // A key code without keys in the layout, now giving sym; the one lent
    // longest ago is taken back when none is left. 0 when there is none.
    KeyCode lend(Display *d, KeySym sym)
    {
        for (const auto &lent : m_lent) {
            if (lent.second == sym)
                return lent.first;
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
        if (!m_free.empty()) {
            code = m_free.back();
            m_free.pop_back();
        } else if (!m_order.empty()) {
            code = m_order.front();
            m_order.erase(m_order.begin());
        } else {
            return 0;
        }
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, code, 2, syms, 1);
        // The receiver reads the new mapping before the key that uses it.
        XSync(d, False);
        m_lent[code] = sym;
        m_order.push_back(code);
        return code;
    }

    Display *display()
    {
        if (!m_display && !m_tried) {
            m_tried = true;
            m_display = XOpenDisplay(nullptr);
        }
        return m_display;
    }

    std::mutex m_lock;
    Display *m_display = nullptr;
    bool m_tried = false;
    std::map<KeyCode, KeySym> m_lent; // codes lent to characters
    std::vector<KeyCode> m_order;     // the same, longest lent first
    std::vector<KeyCode> m_free;      // unused codes not lent yet
    bool m_searched = false;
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
