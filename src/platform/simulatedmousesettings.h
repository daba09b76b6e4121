#pragma once
// Pointer settings held in memory for tests: starts from the desktop defaults,
// records every change asked for and can be told to fail.
#include "platform/mousesettings.h"

#include <QStringList>

class SimulatedMouseSettings : public MouseSettings
{
public:
    bool setAcceleration(const int values[3]) override;
    bool acceleration(int values[3]) const override;
    bool setSpeed(int speed) override;
    bool speed(int &speed) const override;
    bool setDoubleClickTime(int ms) override;
    int doubleClickTime() const override;
    bool setWheelScrollLines(int lines) override;
    bool wheelScrollLines(int &lines) const override;
    bool setWheelScrollChars(int chars) override;
    bool wheelScrollChars(int &chars) const override;

    int accel[3] = {6, 10, 1};
    int pointerSpeed = 10;
    int doubleClick = 500;
    int lines = 3;
    int chars = 3;
    bool failSet = false;   // every setter answers false and changes nothing
    bool failQuery = false; // every query answers false and leaves its output alone
    QStringList calls;      // "acceleration 4,6,2", "speed 7", ...
};
