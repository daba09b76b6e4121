#pragma once
// Pointer position and character posting for the macro player. X11 where a
// display exists; the simulated layer records what was asked.
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class DesktopInput
{
public:
    virtual ~DesktopInput() = default;
    virtual bool cursorPos(int &x, int &y) = 0;
    virtual bool setCursorPos(int x, int y) = 0;
    // The window under a screen position; 0 when there is none.
    virtual unsigned long windowAt(int x, int y) = 0;
    // Posts one character (any code point; line end and tab as their keys)
    // to a window; does not wait for it to be handled.
    virtual bool postChar(unsigned long window, char32_t character) = 0;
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
    bool postChar(unsigned long window, char32_t character) override;

private:
    mutable std::mutex m_lock;
    int m_x = 0, m_y = 0;
    bool m_available = true;
    unsigned long m_window = 0;
    std::vector<Posted> m_posted;
    std::vector<std::pair<int, int>> m_moves;
};

} // namespace platform
