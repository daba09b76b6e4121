// Macro saves as the pages make them, key after key of one device and over
// and over: each succeeds while the keys' macros fit in the store, and every
// key's record keeps pointing at its own macro.
#include "macrofixture.h"

#include <random>

namespace {

struct Macro
{
    QString text;     // as the page writes it
    QByteArray bytes; // as the device must hold it
};

class MacroSavesTest : public MacroTest
{
protected:
    // A macro of 1 to 65 steps: key presses and releases, now and then a delay.
    Macro randomMacro(std::mt19937 &random, bool endStep)
    {
        Macro m;
        const int steps = std::uniform_int_distribution<int>(1, 65)(random);
        for (int i = 0; i < steps; ++i) {
            const int kind = std::uniform_int_distribution<int>(0, 4)(random);
            if (kind == 4) {
                const int ms = std::uniform_int_distribution<int>(1, 2000)(random);
                m.text += QStringLiteral("延迟(%1)").arg(ms);
                m.bytes += bytes({6, ms % 256, ms / 256});
            } else {
                const int key = std::uniform_int_distribution<int>(0, 25)(random);
                m.text += (kind % 2 ? QStringLiteral("弹起(%1)") : QStringLiteral("按下(%1)")).arg(QChar('A' + key));
                m.bytes += bytes({kind % 2 ? 0x04 : 0x84, 4 + key, 0});
            }
        }
        if (endStep)
            m.bytes += bytes({7, 1, 0});
        return m;
    }

    void run(const Family &f, int saves, unsigned seed)
    {
        SCOPED_TRACE(f.driver);
        freshDevices();
        m_files.clear();
        std::mt19937 random(seed);
        QMap<int, QByteArray> expected; // key -> its macro on the device
        QMap<int, QString> texts;       // key -> its macro as the page wrote it
        if (f.profileKeys)
            saveProfile(f, texts);
        else
            m_files.insert(QStringLiteral("/app/profile/device.xml"), ProfileText(deviceKey(f)).text());
        int refused = 0;
        for (int n = 0; n < saves; ++n) {
            const int key = f.keys.at(std::uniform_int_distribution<int>(0, f.keys.size() - 1)(random));
            const bool macro = std::uniform_int_distribution<int>(0, 99)(random) < 85;
            bool ok = false;
            bool want = true;
            if (macro) {
                const Macro m = randomMacro(random, f.endStep);
                int others = expected.size() - (expected.contains(key) ? 1 : 0);
                want = others + 1 <= f.capacity;
                QMap<int, QString> next = texts;
                next.insert(key, m.text);
                if (f.profileKeys)
                    saveProfile(f, next);
                ok = save(f, key, "Macro", m.text);
                if (ok) {
                    texts = next;
                    expected.insert(key, m.bytes);
                } else {
                    ++refused;
                    if (f.profileKeys)
                        saveProfile(f, texts); // the page takes its change back
                }
            } else {
                QMap<int, QString> next = texts;
                next.remove(key);
                if (f.profileKeys)
                    saveProfile(f, next);
                ok = save(f, key, "MouseFunction", "LeftClick");
                if (ok) {
                    texts = next;
                    expected.remove(key);
                }
            }
            ASSERT_EQ(ok, want) << "save " << n << " key " << key << " with " << expected.size() << " macros";
            for (int k : f.keys) {
                const std::optional<QByteArray> held = macroOf(f, k);
                ASSERT_EQ(held.has_value(), expected.contains(k)) << "save " << n << " key " << k;
                if (held) {
                    ASSERT_EQ(*held, expected.value(k)) << "save " << n << " key " << k;
                }
            }
        }
        // Both sides were reached: full stores and saves beyond them.
        EXPECT_GT(refused, 0);
        EXPECT_LT(refused, saves / 4);
    }
};

TEST_F(MacroSavesTest, ThousandSavesKeepEveryKeysMacro)
{
    const Family families[] = {
        {"K1.0", kKeyboard, range(46, 61), 10, false, true},
        {"K2.0", kKeyboard, range(61, 88), 20, true, true},
        {"M1.0", kMouse, range(61, 90), 26, false, true},
    };
    unsigned seed = 1;
    for (const Family &f : families)
        run(f, 1000, seed++);
}

// One key saved again and again, far past the store's size, beside another
// key's macro.
TEST_F(MacroSavesTest, ResavingOneKeyNeverFillsTheStore)
{
    const Family families[] = {
        {"K1.0", kKeyboard, {46, 47}, 10, false, true},
        {"K3.0", kKeyboard, {70, 71}, 20, true, true},
        {"M2.0", kMouse, {61, 62}, 26, false, false},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.driver);
        freshDevices();
        QMap<int, QString> texts{{f.keys.at(1), QStringLiteral("按下(Q)弹起(Q)")}};
        if (f.profileKeys)
            saveProfile(f, texts);
        else
            m_files.insert(QStringLiteral("/app/profile/device.xml"), ProfileText(deviceKey(f)).text());
        ASSERT_TRUE(save(f, f.keys.at(1), "Macro", texts.value(f.keys.at(1))));
        const QByteArray other = *macroOf(f, f.keys.at(1));
        for (int n = 0; n < 3 * 30; ++n) {
            const QString text = QStringLiteral("按下(%1)").arg(QChar('A' + n % 26));
            texts.insert(f.keys.at(0), text);
            if (f.profileKeys)
                saveProfile(f, texts);
            ASSERT_TRUE(save(f, f.keys.at(0), "Macro", text)) << n;
            QByteArray want = bytes({0x84, 4 + n % 26, 0});
            if (f.endStep)
                want += bytes({7, 1, 0});
            ASSERT_EQ(macroOf(f, f.keys.at(0)), want) << n;
            ASSERT_EQ(macroOf(f, f.keys.at(1)), other) << n;
        }
    }
}

} // namespace
