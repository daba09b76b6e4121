#pragma once
// Pointer position and character posting for the macro player. X11 where a
// display exists; the simulated layer records what was asked.
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// What became of a character posted to a window.
enum class PostResult
{
    Sent,
    Failed,        // no display or window, or not a character
    NoKeyCode,     // no key gives it and other programs hold every unused code
    Unread,        // the window has not read what it was sent, long past a busy spell
    Cancelled,     // the caller gave up waiting
    Gone,          // the window is gone
    KeymapChanged, // the keymap changed under a key before the window read it
};

class DesktopInput
{
public:
    virtual ~DesktopInput() = default;
    virtual bool cursorPos(int &x, int &y) = 0;
    virtual bool setCursorPos(int x, int y) = 0;
    // The window under a screen position; 0 when there is none.
    virtual unsigned long windowAt(int x, int y) = 0;
    // Posts one character (any code point; line end and tab as their keys)
    // to a window. It may first wait, within a bound, until the window has
    // read characters sent before; cancelled (may be empty) cuts that short.
    virtual PostResult postChar(unsigned long window, char32_t character, const std::function<bool()> &cancelled) = 0;
    // Ends a text: waits, within the same bound, until the window has read
    // what was posted to it, and answers Sent when all of it arrived as
    // sent. Cancelled at once, it only ends the text.
    virtual PostResult awaitRead(unsigned long window, const std::function<bool()> &cancelled) = 0;
};

DesktopInput &desktopInput();
void setDesktopInput(std::shared_ptr<DesktopInput> input); // null: the X11 one
std::shared_ptr<DesktopInput> makeX11DesktopInput();

class SimulatedDesktopInput : public DesktopInput
{
public:
    struct Posted
    {
        unsigned long window;
        char32_t character;
    };
    void setCursor(int x, int y, bool available = true);
    void setWindowUnderCursor(unsigned long window);
    std::vector<Posted> posted() const;
    std::vector<std::pair<int, int>> moves() const;

    bool cursorPos(int &x, int &y) override;
    bool setCursorPos(int x, int y) override;
    unsigned long windowAt(int x, int y) override;
    PostResult postChar(unsigned long window, char32_t character, const std::function<bool()> &cancelled) override;
    PostResult awaitRead(unsigned long window, const std::function<bool()> &cancelled) override;

private:
    mutable std::mutex m_lock;
    int m_x = 0, m_y = 0;
    bool m_available = true;
    unsigned long m_window = 0;
    std::vector<Posted> m_posted;
    std::vector<std::pair<int, int>> m_moves;
};

} // namespace platform
