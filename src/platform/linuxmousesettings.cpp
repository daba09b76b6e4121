/*
 * Keeps the mouse settings in memory and in a JSON file, and passes acceleration and speed on to
 * the X server. The constructor reads the file over the initial values. Each setter changes a copy
 * and hands it to store, which takes it into memory only once the file is committed, so a failed
 * save leaves the old values in force. The getters answer from memory alone.
 */
#include "platform/linuxmousesettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <X11/Xlib.h>

LinuxMouseSettings::LinuxMouseSettings(const QString &storePath)
    : m_path(storePath)
{
    if (m_path.isEmpty()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        m_path = dir + QStringLiteral("/mousesettings.json");
    }
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Unreadable JSON gives an empty object, so the lookups below fall back to the values already
    // set.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    // Taken only as a complete set of three; an entry that is not a number becomes 0.
    const QJsonArray accel = o.value(QStringLiteral("acceleration")).toArray();
    if (accel.size() == 3)
        for (int i = 0; i < 3; ++i)
            m_values.accel[i] = accel.at(i).toInt();
    const int s = o.value(QStringLiteral("speed")).toInt(m_values.speed);
    // A stored speed outside 1 to 20, such as 25, is ignored and the initial one stays.
    if (s >= 1 && s <= 20)
        m_values.speed = s;
    m_values.doubleClick = o.value(QStringLiteral("doubleClickTime")).toInt(m_values.doubleClick);
    m_values.lines = o.value(QStringLiteral("wheelScrollLines")).toInt(m_values.lines);
    m_values.chars = o.value(QStringLiteral("wheelScrollChars")).toInt(m_values.chars);
}

bool LinuxMouseSettings::store(const Values &v)
{
    // QSaveFile does not create missing folders.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QJsonObject o;
    o.insert(QStringLiteral("acceleration"), QJsonArray{v.accel[0], v.accel[1], v.accel[2]});
    o.insert(QStringLiteral("speed"), v.speed);
    o.insert(QStringLiteral("doubleClickTime"), v.doubleClick);
    o.insert(QStringLiteral("wheelScrollLines"), v.lines);
    o.insert(QStringLiteral("wheelScrollChars"), v.chars);
    // Writes to a temporary file that commit renames over the old one. A failed write also makes
    // commit fail, so checking commit is enough.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(o).toJson());
    if (!f.commit())
        return false;
    m_values = v;
    return true;
}

// The X server knows one acceleration factor above one threshold; the level
// switches it on and the pointer speed scales it (10 is neutral).
void LinuxMouseSettings::applyPointerControl() const
{
    Display *display = XOpenDisplay(nullptr);
    // Without a display the setters still succeed, as the values are already saved.
    if (!display)
        return;
    // The server gets the fraction factor * speed / 10. With values {6, 10, 1} and speed 10 that
    // is 20/10, twice the movement above a threshold of 6; with the last value 0 it is 10/10, no
    // change. The middle value is stored but not used here.
    const int factor = m_values.accel[2] > 0 ? 2 : 1;
    const int threshold = m_values.accel[2] > 0 ? m_values.accel[0] : 0;
    XChangePointerControl(display, True, True, factor * m_values.speed, 10, threshold);
    XFlush(display);
    XCloseDisplay(display);
}

bool LinuxMouseSettings::setAcceleration(const int values[3])
{
    Values v = m_values;
    for (int i = 0; i < 3; ++i)
        v.accel[i] = values[i];
    if (!store(v))
        return false;
    applyPointerControl();
    return true;
}

bool LinuxMouseSettings::acceleration(int values[3]) const
{
    for (int i = 0; i < 3; ++i)
        values[i] = m_values.accel[i];
    return true;
}

bool LinuxMouseSettings::setSpeed(int speed)
{
    if (speed < 1 || speed > 20)
        return false;
    Values v = m_values;
    v.speed = speed;
    if (!store(v))
        return false;
    applyPointerControl();
    return true;
}

bool LinuxMouseSettings::speed(int &speed) const
{
    speed = m_values.speed;
    return true;
}

// This value and the wheel settings below are only stored; nothing is sent to the X server.
bool LinuxMouseSettings::setDoubleClickTime(int ms)
{
    Values v = m_values;
    v.doubleClick = ms > 0 ? ms : 500; // zero asks for the default
    return store(v);
}

int LinuxMouseSettings::doubleClickTime() const
{
    return m_values.doubleClick;
}

bool LinuxMouseSettings::setWheelScrollLines(int lines)
{
    Values v = m_values;
    v.lines = lines;
    return store(v);
}

bool LinuxMouseSettings::wheelScrollLines(int &lines) const
{
    lines = m_values.lines;
    return true;
}

bool LinuxMouseSettings::setWheelScrollChars(int chars)
{
    Values v = m_values;
    v.chars = chars;
    return store(v);
}

bool LinuxMouseSettings::wheelScrollChars(int &chars) const
{
    chars = m_values.chars;
    return true;
}
