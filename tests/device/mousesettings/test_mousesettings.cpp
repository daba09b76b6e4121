// Desktop mouse settings: the setters' tables and the read-back text.
#include "emulatorfixture.h"

#include "core/applog.h"
#include "platform/linuxmousesettings.h"
#include "platform/simulatedmousesettings.h"

#include <QFile>

#include <array>
#include <functional>

namespace {

// The tests drive the mouse setters and the read-back text with a simulated desktop in place of
// the real one. Setters called on devices_handler end up in the shared sim object, which logs them
// and can be told to fail. mouseConfig then joins device properties, planted through m_control,
// with the desktop values into one comma-separated text. The fixture must register sim before a
// test touches either side. The last two tests need no fixture: they check the file-backed
// settings on their own, in a temporary directory.
class MouseSettingsTest : public EmulatorTest
{
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        setMouseSettings(&sim);
    }
    void TearDown() override
    {
        // The registered pointer goes first, because sim dies with the fixture object and must not
        // stay reachable after that.
        setMouseSettings(nullptr);
        EmulatorTest::TearDown();
    }

    // The mouse's current DPI level and the 8 bytes of the property it names.
    void setMouseLevel(unsigned char level, int dpiProperty, std::array<unsigned char, 8> dpi)
    {
        // Property 48 holds the current level as a single byte. A failed ASSERT here leaves only
        // this helper; the calling test carries on.
        ASSERT_EQ(m_control.setProperty(kMouse, 48, &level, 1), 1);
        ASSERT_EQ(m_control.setProperty(kMouse, dpiProperty, dpi.data(), 8), 1);
    }

    // Returns the text between "name:" and the next comma, so a value that itself holds commas,
    // like lightVal, yields just its first part. In "curDpi:2,DpiXVal:800", curDpi gives at 0 and
    // end 8, hence one character from position 7: "2". The last field has no comma after it, and
    // length -1 takes the rest. The name must occur in the text.
    QString field(const QString &text, const QString &name)
    {
        const int at = text.indexOf(name + QLatin1Char(':'));
        const int end = text.indexOf(QLatin1Char(','), at);
        return text.mid(at + name.size() + 1, end < 0 ? -1 : end - at - name.size() - 1);
    }

    SimulatedMouseSettings sim;
};

TEST_F(MouseSettingsTest, SettersFollowTheirTables)
{
    devices_handler h;
    struct Case
    {
        const char *name;
        // The setters are wrapped so that one loop can run them all; the lambdas hold h by
        // reference, so h has to outlive the table.
        std::function<bool(int)> set;
        int index;
        bool ok;
        // The log entry expected in sim; empty means the setter must refuse the index without
        // reaching the desktop.
        QString call;
    };
    // The rows sit on both sides of each table's end: acceleration stops at 3, speed at 9 and
    // double-click at 11. Speed is the index plus 6 at both ends (0 gives 6, 9 gives 15), while
    // wheel values pass through unchanged.
    const Case cases[] = {
        {"acceleration 0", [&](int i) { return h.setMouseAcceleration(i); }, 0, true, "acceleration 0,0,0"},
        {"acceleration 2", [&](int i) { return h.setMouseAcceleration(i); }, 2, true, "acceleration 4,6,2"},
        {"acceleration 3", [&](int i) { return h.setMouseAcceleration(i); }, 3, true, "acceleration 4,0,1"},
        {"acceleration 4", [&](int i) { return h.setMouseAcceleration(i); }, 4, false, ""},
        {"acceleration -1", [&](int i) { return h.setMouseAcceleration(i); }, -1, false, ""},
        {"speed 0", [&](int i) { return h.setMouseSpeed(i); }, 0, true, "speed 6"},
        {"speed 9", [&](int i) { return h.setMouseSpeed(i); }, 9, true, "speed 15"},
        {"speed 10", [&](int i) { return h.setMouseSpeed(i); }, 10, false, ""},
        {"double-click 0", [&](int i) { return h.setDoubleClickTime(i); }, 0, true, "doubleclick 970"},
        {"double-click 11", [&](int i) { return h.setDoubleClickTime(i); }, 11, true, "doubleclick 200"},
        {"double-click 12", [&](int i) { return h.setDoubleClickTime(i); }, 12, false, ""},
        {"wheel lines", [&](int i) { return h.setWheelScrollLines(i); }, 7, true, "lines 7"},
        {"wheel characters", [&](int i) { return h.setWheelScrollChars(i); }, 5, true, "chars 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.calls.clear();
        EXPECT_EQ(c.set(c.index), c.ok);
        // The whole list is compared, so an extra call fails the row as well as a missing one.
        EXPECT_EQ(sim.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call});
    }
    // Index 1 lies inside the speed table, so false here comes from the failing desktop call and
    // not from the range check.
    sim.failSet = true;
    EXPECT_FALSE(h.setMouseSpeed(1));
    EXPECT_FALSE(h.setWheelScrollLines(3));
}

TEST_F(MouseSettingsTest, ReadBackTextOfTheMouse)
{
    DeviceFunctions f;
    useListedDevices(f);
    // Report rate 1, level 2 with DPI bytes 1 and 3 of 16, lighting, jitter, sound.
    setMouseLevel(2, 52, {3, 16, 0, 16, 0, 0, 0, 0});
    devices_handler h;
    ASSERT_TRUE(h.setMouseAcceleration(1));
    ASSERT_TRUE(h.setWheelScrollChars(3));
    ASSERT_TRUE(h.setDoubleClickTime(6));
    ASSERT_TRUE(h.setWheelScrollLines(3));
    // Set directly, past the setter's table; the text shows half of it, 5.
    sim.pointerSpeed = 10;
    // Level 2 takes its DPI from property 52, where bytes 1 and 3 count steps of 50: 16 * 50 = 800
    // for both axes.
    EXPECT_EQ(f.mouseConfig(kMouseKey),
              QStringLiteral("reporVal:1,curDpi:2,DpiXVal:800,DpiYVal:800,lightVal:1,2,3,080ff,4,5,6,"
                             "jittersVal:0,1,soundVal:1,0,defaultMouseAccel:1,defaultScrollLinesX:3,"
                             "defaultMouseSpeed:5,defaultMouseDoubleClick:4,defaultScrollLinesY:3"));
    EXPECT_EQ(f.keyboardConfig(), QString());
}

TEST_F(MouseSettingsTest, ReadBackRows)
{
    DeviceFunctions f;
    devices_handler h;
    struct Case
    {
        const char *name;
        std::function<void()> set;
        const char *field;
        QString value;
    };
    // Read-back values are not the setters' indexes: double-click index 6 comes back as row 4, and
    // a time that matches no row as 5. Speeds are halved and rounded down, so 15 reads 7.
    const Case cases[] = {
        {"double-click index 6 is row 4", [&] { h.setDoubleClickTime(6); }, "defaultMouseDoubleClick", "4"},
        {"double-click 900 is in no row", [&] { h.setDoubleClickTime(1); }, "defaultMouseDoubleClick", "5"},
        {"double-click 970 is row 0", [&] { h.setDoubleClickTime(0); }, "defaultMouseDoubleClick", "0"},
        {"acceleration 2 is row 8", [&] { h.setMouseAcceleration(2); }, "defaultMouseAccel", "8"},
        {"acceleration 0 is row 0", [&] { h.setMouseAcceleration(0); }, "defaultMouseAccel", "0"},
        {"speed index 0 is speed 6", [&] { h.setMouseSpeed(0); }, "defaultMouseSpeed", "3"},
        {"speed index 9 is speed 15", [&] { h.setMouseSpeed(9); }, "defaultMouseSpeed", "7"},
        {"failing queries keep their presets", [&] { sim.failQuery = true; }, "defaultScrollLinesY", "3"},
        {"failing acceleration query is row 0", [&] { sim.failQuery = true; }, "defaultMouseAccel", "0"},
        {"failing speed query reads 5", [&] { sim.failQuery = true; }, "defaultMouseSpeed", "5"},
        {"failing characters query reads 0", [&] { sim.failQuery = true; }, "defaultScrollLinesX", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place clears the values and failure flags of the previous row while the
        // address registered in SetUp stays valid.
        sim = SimulatedMouseSettings();
        c.set();
        EXPECT_EQ(field(f.mouseConfig(kMouseKey), c.field), c.value);
    }
}

TEST_F(MouseSettingsTest, LevelOutsideTheTableReadsThatProperty)
{
    DeviceFunctions f;
    useListedDevices(f);
    // Level 7 is used as the property number itself. Byte 1 gives 2 * 50 = 100 for X and byte 3
    // gives 4 * 50 = 200 for Y.
    setMouseLevel(7, 7, {0, 2, 0, 4, 0, 0, 0, 0});
    // The log position checked below counts from the start of mouseConfig, so the calls that
    // planted the properties must be gone.
    m_control.clearLog();
    const QString text = f.mouseConfig(kMouseKey);
    EXPECT_EQ(field(text, "curDpi"), QStringLiteral("7"));
    EXPECT_EQ(field(text, "DpiXVal"), QStringLiteral("100"));
    EXPECT_EQ(field(text, "DpiYVal"), QStringLiteral("200"));
    EXPECT_TRUE(m_control.log().at(2).endsWith("index=7 length=8"));
}

TEST_F(MouseSettingsTest, UnknownKeyReadsZerosAndIsLogged)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("app.log");
    // Has to come before mouseConfig, whose output is looked for in this file.
    applog::setLogFile(logPath);
    DeviceFunctions f;
    const QString text = f.mouseConfig("NOPE");
    // Only the device part is compared, since the desktop values that follow do not depend on the
    // key.
    EXPECT_TRUE(text.startsWith(QStringLiteral("reporVal:0,curDpi:0,DpiXVal:0,DpiYVal:0,lightVal:0,0,0,000,0,0,0,"
                                               "jittersVal:0,0,soundVal:0,0,")));
    EXPECT_FALSE(text.endsWith(','));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains("device_functions")) << logged.toStdString();
    EXPECT_TRUE(logged.contains(text)) << logged.toStdString();
    // The path is replaced while dir still exists; dir deletes its folder when the test ends.
    applog::setLogFile(QString());
}

TEST(LinuxMouseSettingsTest, StartsFromTheDefaultsAndPersists)
{
    QTemporaryDir dir;
    // The conf folder does not exist yet, so the first successful save has to create it.
    const QString path = dir.filePath("conf/mouse.json");
    {
        // The inner block destroys this object before the second one opens the same path, so what
        // the second reads must come from the file.
        LinuxMouseSettings s(path);
        int accel[3] = {};
        int speed = 0, lines = 0, chars = 0;
        ASSERT_TRUE(s.acceleration(accel));
        EXPECT_EQ(QVector<int>({accel[0], accel[1], accel[2]}), QVector<int>({6, 10, 1}));
        ASSERT_TRUE(s.speed(speed));
        EXPECT_EQ(speed, 10);
        EXPECT_EQ(s.doubleClickTime(), 500);
        ASSERT_TRUE(s.wheelScrollLines(lines));
        ASSERT_TRUE(s.wheelScrollChars(chars));
        EXPECT_EQ(lines, 3);
        EXPECT_EQ(chars, 3);
        const int a[3] = {4, 6, 2};
        EXPECT_TRUE(s.setAcceleration(a));
        EXPECT_TRUE(s.setSpeed(14));
        // The refused speed must not replace the 14 set just before, which the second object
        // checks.
        EXPECT_FALSE(s.setSpeed(21));
        EXPECT_TRUE(s.setDoubleClickTime(620));
        EXPECT_TRUE(s.setWheelScrollLines(5));
        EXPECT_TRUE(s.setWheelScrollChars(2));
    }
    LinuxMouseSettings again(path);
    int accel[3] = {};
    // Zero differs from each saved value, so a query that leaves its output untouched shows up in
    // the comparisons.
    int speed = 0, lines = 0, chars = 0;
    again.acceleration(accel);
    again.speed(speed);
    again.wheelScrollLines(lines);
    again.wheelScrollChars(chars);
    EXPECT_EQ(QVector<int>({accel[0], accel[1], accel[2]}), QVector<int>({4, 6, 2}));
    EXPECT_EQ(speed, 14);
    EXPECT_EQ(again.doubleClickTime(), 620);
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(chars, 2);
}

TEST(LinuxMouseSettingsTest, UnwritableStoreFails)
{
    QTemporaryDir dir;
    // A regular file stands where the store's directory would have to be, which blocks the path
    // even for a user whom file permissions would not stop.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LinuxMouseSettings s(dir.filePath("file/mouse.json"));
    EXPECT_FALSE(s.setWheelScrollLines(4));
    int lines = 0;
    s.wheelScrollLines(lines);
    // A set that could not be stored must not show in later queries either: the default 3 stays,
    // not 4.
    EXPECT_EQ(lines, 3);
}

} // namespace
