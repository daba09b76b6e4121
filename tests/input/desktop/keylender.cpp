// A run that lends key codes to characters no key gives (five, or as many
// as its argument says), says "lent" and then waits to be killed.
#include "platform/desktopinput.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    auto input = platform::makeX11DesktopInput();
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    std::u32string text = U"甲乙丙丁戊";
    if (argc > 1) {
        text.clear();
        for (int i = 0; i < std::atoi(argv[1]); ++i)
            text += char32_t(0x7000 + i);
    }
    // Sent to the root window, where nobody reads them: only the codes count.
    for (char32_t c : text) {
        if (input->postChar(DefaultRootWindow(d), c, {}) != platform::PostResult::Sent)
            return 1;
    }
    std::printf("lent\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
