// A client's macro player in a program of its own, as a second client on
// the same display has it: "textsender WINDOW TEXT LOGFILE" plays one "text"
// step into that window, with app.log in LOGFILE. It prints "ready" once it
// has the display, types when it reads a line, then prints "done".
#include "core/applog.h"
#include "input/commandExec.h"
#include "platform/desktopinput.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The X11 layer, with the given window under the pointer.
class Targeted : public platform::DesktopInput
{
public:
    Targeted(std::shared_ptr<platform::DesktopInput> x11, unsigned long window) : m_x11(std::move(x11)), m_window(window) {}
    bool cursorPos(int &x, int &y) override { return m_x11->cursorPos(x, y); }
    bool setCursorPos(int x, int y) override { return m_x11->setCursorPos(x, y); }
    unsigned long windowAt(int, int) override { return m_window; }
    platform::PostResult postChar(unsigned long window, char32_t character, const std::function<bool()> &cancelled) override
    {
        return m_x11->postChar(window, character, cancelled);
    }
    platform::PostResult awaitRead(unsigned long window, const std::function<bool()> &cancelled) override
    {
        return m_x11->awaitRead(window, cancelled);
    }

private:
    std::shared_ptr<platform::DesktopInput> m_x11;
    unsigned long m_window;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    applog::setLogFile(QString::fromLocal8Bit(argv[3]));
    auto input = std::make_shared<Targeted>(platform::makeX11DesktopInput(), std::stoul(argv[1]));
    int x = 0, y = 0;
    if (!input->cursorPos(x, y))
        return 1;
    platform::setDesktopInput(input);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    {
        QThread thread;
        std::atomic<bool> finished{false};
        commandExec player(&thread, {{QStringLiteral("text"), QString::fromUtf8(argv[2])}}, nullptr, 1, 1, 0, 1, 0);
        QObject::connect(&player, &commandExec::taskFinished, &player, [&] { finished = true; }, Qt::DirectConnection);
        thread.start();
        while (!finished.load())
            QThread::msleep(5);
        player.requestQuit();
        thread.quit();
        thread.wait();
    }
    platform::setDesktopInput(nullptr);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
