#pragma once
// Macro saves as the pages make them, over the emulated devices: for each
// definition, which keys can hold macros, how their records point to them and
// where the macros live.
#include "devicedatafixture.h"

#include <optional>

struct Family
{
    const char *driver;
    int device;
    QList<int> keys;  // property indexes of the keys
    int capacity;     // macros that fit at once
    bool profileKeys; // the key's function comes from the profile (K2.0, K3.0)
    bool endStep;     // macros end with the play count
};

inline QList<int> range(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

// Slot addresses as the definitions store them; six of the mouse's are read
// up to their letter O (and Macro7 at 0xE78).
inline int slotAddress(const QString &driver, int slot)
{
    if (driver == QLatin1String("K1.0"))
        return 0x1250 + 0xC8 * slot;
    const QMap<int, int> odd{{6, 0xEB}, {7, 0xE78}, {10, 0x11D}, {14, 0x14F}, {20, 0x19A}, {24, 0x1CC}};
    return odd.value(slot, 0xA00 + 0xC8 * slot);
}

class MacroTest : public DeviceDataTest
{
protected:
    static QString deviceKey(const Family &f) { return f.device == kMouse ? kMouseKey : kKeyboardKey; }

    // The profile the pages keep: the device key, and for definitions whose
    // keys take their function from it, every key with the function it has now.
    void saveProfile(const Family &f, const QMap<int, QString> &macros)
    {
        ProfileText profile(deviceKey(f));
        for (int key : f.profileKeys ? f.keys : QList<int>()) {
            const QString index = QString::number(key);
            const QString length = f.driver == QLatin1String("K3.0") ? "45" : "15";
            if (macros.contains(key))
                profile.function(index, length, "Macro", macros.value(key), {{"Lod", "1"}});
            else
                profile.function(index, length, "MouseFunction", "LeftClick", {{"Lod", "1"}});
        }
        m_files.insert(QStringLiteral("/app/profile/device.xml"), profile.text());
    }

    bool save(const Family &f, int key, const QString &type, const QString &task, const QString &manner = "0")
    {
        const QString index = QString::number(key);
        if (f.profileKeys)
            return h().writeDevice(deviceKey(f), f.driver, index, QString(), QString(), "1", "0", manner);
        return h().writeDevice(deviceKey(f), f.driver, index, task, type, "1", "0", manner);
    }

    // The macro the key's record points to, or nothing when it points to none.
    std::optional<QByteArray> macroOf(const Family &f, int key) const
    {
        const QByteArray record = m_control.property(f.device, key);
        const auto at = [&record](int i) { return i < record.size() ? std::uint8_t(record.at(i)) : 0; };
        const QString driver = QLatin1String(f.driver);
        if (f.profileKeys) {
            const int o = driver == QLatin1String("K3.0") ? 7 : 11;
            if (at(o) != 4)
                return std::nullopt;
            return m_control.property(f.device, at(o + 1)).left(at(o + 2));
        }
        if (at(0) != 4)
            return std::nullopt;
        return memory(f.device, slotAddress(driver, at(2)), at(3));
    }
};
