#pragma once
// The desktop's pointer settings that the pages may change: acceleration
// (two thresholds and a level), pointer speed 1-20, double-click time in ms,
// and the wheel's vertical lines and horizontal characters. Every operation
// answers false when the setting could not be read or changed.
class MouseSettings
{
public:
    virtual ~MouseSettings() = default;

    virtual bool setAcceleration(const int values[3]) = 0;
    virtual bool acceleration(int values[3]) const = 0;
    virtual bool setSpeed(int speed) = 0;
    virtual bool speed(int &speed) const = 0;
    virtual bool setDoubleClickTime(int ms) = 0;
    virtual int doubleClickTime() const = 0;
    virtual bool setWheelScrollLines(int lines) = 0;
    virtual bool wheelScrollLines(int &lines) const = 0;
    virtual bool setWheelScrollChars(int chars) = 0;
    virtual bool wheelScrollChars(int &chars) const = 0;
};

// The process's settings layer: the desktop's own unless a test installed
// another one. Used on the GUI thread.
MouseSettings *mouseSettings();
// Installs settings (not owned; null goes back to the desktop's own).
void setMouseSettings(MouseSettings *settings);
