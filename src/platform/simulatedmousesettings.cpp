/*
 * Keeps pointer settings in plain members, so a test can preset them, read them back and switch on
 * failures. Each setter logs its request, then checks failSet, then stores the value as given,
 * without a range check. Queries that can fail check failQuery before touching their output.
 */
#include "platform/simulatedmousesettings.h"

bool SimulatedMouseSettings::setAcceleration(const int values[3])
{
    // Logged before the failure check, so refused changes appear in calls too; 4, 6, 2 gives
    // "acceleration 4,6,2".
    calls << QStringLiteral("acceleration %1,%2,%3").arg(values[0]).arg(values[1]).arg(values[2]);
    if (failSet)
        return false;
    for (int i = 0; i < 3; ++i)
        accel[i] = values[i];
    return true;
}

bool SimulatedMouseSettings::acceleration(int values[3]) const
{
    if (failQuery)
        return false;
    for (int i = 0; i < 3; ++i)
        values[i] = accel[i];
    return true;
}

bool SimulatedMouseSettings::setSpeed(int s)
{
    calls << QStringLiteral("speed %1").arg(s);
    if (failSet)
        return false;
    pointerSpeed = s;
    return true;
}

bool SimulatedMouseSettings::speed(int &s) const
{
    if (failQuery)
        return false;
    s = pointerSpeed;
    return true;
}

bool SimulatedMouseSettings::setDoubleClickTime(int ms)
{
    calls << QStringLiteral("doubleclick %1").arg(ms);
    if (failSet)
        return false;
    doubleClick = ms;
    return true;
}

int SimulatedMouseSettings::doubleClickTime() const
{
    // The plain int result has no way to report failure, so failQuery plays no part here.
    return doubleClick;
}

bool SimulatedMouseSettings::setWheelScrollLines(int n)
{
    calls << QStringLiteral("lines %1").arg(n);
    if (failSet)
        return false;
    lines = n;
    return true;
}

bool SimulatedMouseSettings::wheelScrollLines(int &n) const
{
    if (failQuery)
        return false;
    n = lines;
    return true;
}

bool SimulatedMouseSettings::setWheelScrollChars(int n)
{
    calls << QStringLiteral("chars %1").arg(n);
    if (failSet)
        return false;
    chars = n;
    return true;
}

bool SimulatedMouseSettings::wheelScrollChars(int &n) const
{
    if (failQuery)
        return false;
    n = chars;
    return true;
}
