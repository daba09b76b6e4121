// X11 pointer and character posting over a connection of our own, so that
// the macro thread never shares Qt's connection.
#include "platform/desktopinput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

class X11DesktopInput : public DesktopInput
{
public:
    ~X11DesktopInput() override
    {
        if (m_display)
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

    bool postChar(unsigned long window, char16_t unit) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Display *d = display();
        if (!d || !window)
            return false;
        const KeySym sym = (unit >= 0x20 && unit <= 0x7E) || (unit >= 0xA0 && unit <= 0xFF)
                               ? KeySym(unit) : KeySym(0x01000000 | unit);
        KeyCode code = XKeysymToKeycode(d, sym);
        if (!code)
            return false;
        unsigned int state = 0;
        if (XkbKeycodeToKeysymCompat(d, code, 0) != sym)
            state = ShiftMask;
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
    static KeySym XkbKeycodeToKeysymCompat(Display *d, KeyCode code, int index)
    {
        int per = 0;
        KeySym *syms = XGetKeyboardMapping(d, code, 1, &per);
        KeySym s = (syms && index < per) ? syms[index] : NoSymbol;
        if (syms)
            XFree(syms);
        return s;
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
