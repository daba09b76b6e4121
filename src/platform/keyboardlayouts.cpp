/*
 * Reads the XKB group names from the X server, picks the first one that suits plain typing and
 * locks the keyboard to it. A name's position in the list is its group number, which is what lets
 * activateTypingLayout pass the found index straight to XKB. Each public call that needs the
 * server opens its own connection and closes it on return.
 */
#include "keyboardlayouts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

struct DisplayHandle
{
    Display *display = XOpenDisplay(nullptr);
    ~DisplayHandle()
    {
        if (display)
            XCloseDisplay(display);
    }
};

QStringList groupNames(Display *display)
{
    QStringList names;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc)
        return names;
    desc->dpy = display;
    if (XkbGetNames(display, XkbGroupNamesMask, desc) == Success && desc->names) {
        for (int i = 0; i < XkbNumKbdGroups; ++i) {
            const Atom atom = desc->names->groups[i];
            // The first unset name ends the list; skipping it instead would shift later names away
            // from their group numbers.
            if (atom == None)
                break;
            char *name = XGetAtomName(display, atom);
            names.append(QString::fromUtf8(name ? name : ""));
            if (name)
                XFree(name);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return names;
}

} // namespace

QStringList keyboardLayoutNames()
{
    DisplayHandle handle;
    return handle.display ? groupNames(handle.display) : QStringList();
}

int typingLayoutIndex(const QStringList &names)
{
    const int n = qMin(names.size(), 10);
    // For example, "German", "Chinese (Taiwan)", "English (US)" gives 2.
    for (int i = 0; i < n; ++i) {
        const QString &name = names.at(i);
        if (name.startsWith(QLatin1String("English"), Qt::CaseInsensitive))
            return i;
        if (name.startsWith(QLatin1String("Chinese"), Qt::CaseInsensitive)
            && !name.contains(QLatin1String("Taiwan"), Qt::CaseInsensitive)
            && !name.contains(QLatin1String("Hong Kong"), Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

bool activateTypingLayout()
{
    DisplayHandle handle;
    if (!handle.display)
        return false;
    const int index = typingLayoutIndex(groupNames(handle.display));
    if (index < 0)
        return false;
    // True means the request was sent, not that the server has carried it out.
    const bool locked = XkbLockGroup(handle.display, XkbUseCoreKbd, static_cast<unsigned>(index));
    XFlush(handle.display);
    return locked;
}
