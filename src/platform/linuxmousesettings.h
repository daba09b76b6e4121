#pragma once
// Pointer settings kept per user in a small JSON file, starting from the usual
// desktop defaults; acceleration and speed are applied to the X server's
// pointer control when a display is reachable.
#include "platform/mousesettings.h"

#include <QString>

class LinuxMouseSettings : public MouseSettings
{
public:
    // An empty path means the user's configuration folder.
    explicit LinuxMouseSettings(const QString &storePath = QString());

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

    QString storePath() const { return m_path; }

private:
    struct Values
    {
        int accel[3] = {6, 10, 1};
        int speed = 10;
        int doubleClick = 500;
        int lines = 3;
        int chars = 3;
    };
    bool store(const Values &v);
    void applyPointerControl() const;

    QString m_path;
    Values m_values;
};
