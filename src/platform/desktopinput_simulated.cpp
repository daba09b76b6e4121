/*
 * Plays a desktop in memory: the setters fix what the queries answer, and moves and posted
 * characters are recorded in order for reading back. One lock guards all of it, so one thread may
 * act while another looks.
 */
#include "platform/desktopinput.h"

namespace platform {

void SimulatedDesktopInput::setCursor(int x, int y, bool available)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_x = x;
    m_y = y;
    m_available = available;
}

void SimulatedDesktopInput::setWindowUnderCursor(unsigned long window)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_window = window;
}

std::vector<SimulatedDesktopInput::Posted> SimulatedDesktopInput::posted() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A copy made under the lock, so later posts do not change the caller's list.
    return m_posted;
}

std::vector<std::pair<int, int>> SimulatedDesktopInput::moves() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_moves;
}

bool SimulatedDesktopInput::cursorPos(int &x, int &y)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The position is filled in even when the answer is false.
    x = m_x;
    y = m_y;
    return m_available;
}

bool SimulatedDesktopInput::setCursorPos(int x, int y)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_x = x;
    m_y = y;
    // Only moves asked for here are recorded, not positions given through setCursor.
    m_moves.emplace_back(x, y);
    return true;
}

unsigned long SimulatedDesktopInput::windowAt(int, int)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_window;
}

PostResult SimulatedDesktopInput::postChar(unsigned long window, char32_t character, const std::function<bool()> &)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Window 0 is recorded like any other, and cancellation is not asked about.
    m_posted.push_back({window, character});
    return PostResult::Sent;
}

PostResult SimulatedDesktopInput::awaitRead(unsigned long, const std::function<bool()> &) { return PostResult::Sent; }

} // namespace platform
