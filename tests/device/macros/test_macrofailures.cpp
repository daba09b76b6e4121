// A macro save that meets a failing device call: the calls the save makes
// fail in turn, one at a time. A save that answers false leaves the device exactly as
// it was; one that answers true gave the key its new macro and no other key
// lost its own.
#include "macrofixture.h"

namespace {

// Which keys the store holds macros of before the save, in the order they
// were saved (a key saved twice leaves a stale copy), and the key saved.
struct Situation
{
    const char *name;
    QList<int> setup; // positions in Family::keys
    int target;       // position in Family::keys
};

constexpr int kMemorySpan = 0x2000; // every slot of every definition lies below

class MacroFailuresTest : public MacroTest
{
protected:
    // Distinct short macros, one per save.
    static QString macroText(int n)
    {
        const QChar a('A' + n % 26), b('A' + (n / 26) % 26);
        return QStringLiteral("按下(%1)按下(%2)弹起(%1)").arg(a, b);
    }

    // Every property (trailing zeros do not count: the device reads zeros
    // where nothing was written) and the memory that holds the slots.
    QList<QByteArray> snapshot(const Family &f) const
    {
        QList<QByteArray> out;
        for (int i = 0; i < 256; ++i) {
            QByteArray p = m_control.property(f.device, i);
            while (p.endsWith('\0'))
                p.chop(1);
            out << p;
        }
        out << memory(f.device, 0, kMemorySpan);
        return out;
    }

    // Where two snapshots differ ("property 181", "memory"), or "" when they do not.
    static std::string changed(const QList<QByteArray> &now, const QList<QByteArray> &before)
    {
        for (int i = 0; i < now.size() && i < before.size(); ++i)
            if (now.at(i) != before.at(i))
                return i < 256 ? "property " + std::to_string(i) : "memory";
        return now.size() == before.size() ? std::string() : "size";
    }

    // The device as the setup left it, put back before each attempt.
    void restore(const QByteArray &state)
    {
        m_control.flush();
        QFile file(m_statePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(state);
        file.close();
        ASSERT_EQ(m_control.reset(), 2);
    }

    void run(const Family &f, const Situation &s)
    {
        SCOPED_TRACE(std::string(f.driver) + " " + s.name);
        freshDevices();
        m_files.clear();
        QMap<int, QString> macros;
        int n = 0;
        for (int position : s.setup) {
            const int key = f.keys.at(position);
            macros.insert(key, macroText(n++));
            saveProfile(f, macros);
            ASSERT_TRUE(save(f, key, "Macro", macros.value(key))) << "setup save of key " << key;
        }
        const int target = f.keys.at(s.target);
        macros.insert(target, macroText(n));
        saveProfile(f, macros);
        const QString text = macros.value(target);

        ASSERT_TRUE(m_control.flush());
        QFile file(m_statePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray state = file.readAll();
        file.close();
        const QList<QByteArray> before = snapshot(f);
        QMap<int, std::optional<QByteArray>> held;
        for (int key : f.keys)
            held.insert(key, macroOf(f, key));

        // How often the save calls each export when nothing fails.
        m_control.clearLog();
        ASSERT_TRUE(save(f, target, "Macro", text));
        const std::optional<QByteArray> saved = macroOf(f, target);
        ASSERT_TRUE(saved.has_value());
        // Macros in property blocks take no memory calls.
        QStringList exports = {"dcReadProperty", "dcWriteProperty"};
        if (!f.profileKeys)
            exports << "dcReadAddress" << "dcWriteAddress";
        QMap<QString, int> calls;
        for (const QString &name : exports)
            calls.insert(name, m_control.callCount(name.toLatin1().constData()));

        for (const QString &name : exports) {
            const QByteArray exportName = name.toLatin1();
            // A failed read or property write (a block, or the key's record)
            // always fails the save; a slot that refuses a write hands the
            // macro on to the next free one.
            const bool mustFail = name != QLatin1String("dcWriteAddress");
            // A full store reads every key's record in turn; the calls in the
            // middle of that run are alike, so only some of them fail.
            const int n = calls.value(name);
            for (int k = 1; k <= n; k += k < 20 || k > n - 20 ? 1 : 7) {
                ASSERT_NO_FATAL_FAILURE(restore(state));
                m_control.failCall(exportName.constData(), k);
                const bool ok = save(f, target, "Macro", text);
                m_control.injectFailure(exportName.constData(), 0);
                const std::string where = name.toStdString() + " call " + std::to_string(k);
                if (mustFail) {
                    ASSERT_FALSE(ok) << where;
                }
                if (!ok) {
                    ASSERT_EQ(changed(snapshot(f), before), "") << where;
                    continue;
                }
                for (int key : f.keys) {
                    if (key == target)
                        ASSERT_EQ(macroOf(f, key), saved) << where;
                    else
                        ASSERT_EQ(macroOf(f, key), held.value(key)) << where << " key " << key;
                }
            }
        }

        // A play manner the record cannot carry is refused before anything
        // is stored.
        if (QLatin1String(f.driver) == QLatin1String("M2.0")) {
            ASSERT_NO_FATAL_FAILURE(restore(state));
            m_control.clearLog();
            EXPECT_FALSE(save(f, target, "Macro", text, QString()));
            EXPECT_EQ(m_control.callCount("dcWriteAddress") + m_control.callCount("dcWriteProperty"), 0);
            EXPECT_EQ(changed(snapshot(f), before), "");
        }
    }
};

TEST_F(MacroFailuresTest, AFailedSaveLeavesEveryMacroAsItWas)
{
    const Family families[] = {
        {"K1.0", kKeyboard, range(46, 61), 10, false, true},
        {"K2.0", kKeyboard, range(61, 88), 20, true, true},
        {"M2.0", kMouse, range(61, 90), 26, false, false},
    };
    for (const Family &f : families) {
        QList<int> all, stale{0};
        for (int i = 0; i < f.capacity; ++i)
            all << i;
        for (int i = 0; i < f.capacity - 1; ++i)
            stale << i;
        const Situation situations[] = {
            {"room left", {0, 1, 2}, 4},
            {"full, the key's own macro goes", all, 0},
            {"full, a stale copy goes", stale, f.capacity - 1},
        };
        for (const Situation &s : situations)
            ASSERT_NO_FATAL_FAILURE(run(f, s));
    }
}

} // namespace
