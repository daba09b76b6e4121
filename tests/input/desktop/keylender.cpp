// A run that lends key codes to five characters no key gives, says "lent"
// and then waits to be killed.
#include "platform/desktopinput.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main()
{
    auto input = platform::makeX11DesktopInput();
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    // Sent to the root window, where nobody reads them: only the codes count.
    for (char32_t c : std::u32string(U"甲乙丙丁戊")) {
        if (input->postChar(DefaultRootWindow(d), c, {}) != platform::PostResult::Sent)
            return 1;
    }
    std::printf("lent\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
