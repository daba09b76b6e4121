// The device, desktop-setting, firmware, download and sound commands as the
// pages send them: through the main window's dispatcher, with the emulated
// device library behind the device layer, in-memory desktop mouse settings,
// a loopback server for packages and shortened firmware waits.
#include "app/application.h"
#include "core/applog.h"
#include "device/device_data_handler.h"
#include "emulatorfixture.h"
#include "fakeanswer.h"
#include "fakewindowbrowser.h"
#include "filedialogscript.h"
#include "firmwarefile.h"
#include "loopbackserver.h"
#include "mainwindow/window.h"
#include "packagebuilder.h"
#include "platform/mousesettings.h"
#include "platform/simulatedmousesettings.h"
#include "update/commonfiledownloader.h"
#include "update/wrapfiledownload.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An upper limit, not a delay: the waits end as soon as their condition holds.
constexpr int kWaitMs = 30000;

// Runs each test with its own window, temporary application folder and in-memory mouse settings,
// on top of the emulated devices. Requests go in as the JSON text a page would send. Results are
// read from the answer object, the fake browser's event list, the files in the folder and the
// emulator's memory.
class CommandsTest : public EmulatorTest
{
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        ASSERT_TRUE(appDir.isValid());
        // Same base, with its slash, as appFile() uses, so the expected paths compare equal as
        // text.
        setAppDirPrefix(appDir.path() + QLatin1Char('/'));
        setMouseSettings(&settings);
        // Firmware waits of a few milliseconds instead of seconds.
        qputenv("OXA_TEST", "1");
        qputenv("OXA_TEST_FIRMWARE_WAIT_MS", "1");
        auto fake = std::make_unique<FakeBrowser>();
        // The window takes ownership of the browser, and this plain pointer is kept to read events
        // from it. It must not be used once the window is gone.
        browser = fake.get();
        window = std::make_unique<Window>(std::move(fake));
    }

    void TearDown() override
    {
        // The window goes first, while the settings and the folder prefix it works with are still
        // in place. Destroying it may take a while, since it waits for a running flash.
        window.reset();
        setMouseSettings(nullptr);
        setAppDirPrefix(QString());
        EmulatorTest::TearDown();
    }

    // The answer object is shared with the window, so a command that finishes later can still fill
    // it after this returns. Callers that expect such an answer keep the pointer and run the event
    // loop.
    std::shared_ptr<FakeAnswer> send(const QString &text)
    {
        auto answer = makeFakeAnswer();
        window->onJsMessage(text, answer);
        return answer;
    }

    static QString request(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

    // Expects exactly one answer by the time the command returns. For a download that is only the
    // start message. A failed ASSERT leaves this helper, not the test that called it.
    void expectAnswer(const QString &text, bool ok, const QString &answerText)
    {
        const auto answer = send(text);
        ASSERT_EQ(answer->answers.size(), 1) << text.toStdString();
        EXPECT_EQ(answer->answers[0].success, ok) << text.toStdString();
        EXPECT_EQ(answer->answers[0].text, answerText) << text.toStdString();
        if (!ok) {
            EXPECT_EQ(answer->answers[0].code, 0);
        }
    }

    // Shows only that nothing was answered by the time the command returned; it does not wait for
    // a later answer.
    void expectNoAnswer(const QString &text) { EXPECT_TRUE(send(text)->answers.isEmpty()) << text.toStdString(); }

    bool waitForEvent(const QString &status)
    {
        // Matches the status anywhere in the list so far. A test that waits twice for the same
        // event clears the list in between, or the old entry would end the wait at once.
        return QTest::qWaitFor([&] { return browser->firmwareEventsNow().contains(status); }, kWaitMs);
    }

    QString appFile(const QString &name) const { return appDir.path() + QLatin1Char('/') + name; }

    void writeFile(const QString &path, const QByteArray &data)
    {
        // Creates missing parent folders, so tests can write to paths such as "images/new.bin"
        // directly.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QByteArray flash(int device) const
    {
        QByteArray out(FirmwareImage::ImageCapacity, 0);
        // The buffer starts at full capacity and shrinks to the count the emulator returned. A
        // device that was not flashed therefore gives an empty array, which the tests use to show
        // that nothing was written.
        out.resize(m_control.readFlash(device, reinterpret_cast<unsigned char *>(out.data()), out.size()));
        return out;
    }

    QTemporaryDir appDir;
    // Declared before the window, so it is destroyed after it, should TearDown() not have reset
    // the window already.
    SimulatedMouseSettings settings;
    FakeBrowser *browser = nullptr;
    std::unique_ptr<Window> window;
};

// ---- devices -----------------------------------------------------------------

TEST_F(CommandsTest, DeviceListIsOneCompactArrayInKeyOrderOrNoAnswer)
{
    const auto answer = send(R"({"FuncName":"GetDevicesList"})");
    ASSERT_EQ(answer->answers.size(), 1);
    const QString text = answer->answers[0].text;
    // Holds as a check for compact JSON because the emulated devices' values contain no spaces
    // either.
    EXPECT_FALSE(text.contains(QLatin1Char(' ')));
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value("Version").toString(), kKeyboardKey);
    EXPECT_EQ(list[1].toObject().value("Version").toString(), kMouseKey);
    // keys() returns the names sorted, so this checks which fields exist and not the order they
    // were written in.
    EXPECT_EQ(list[0].toObject().keys(),
              (QStringList{"DeviceId", "DevicePath", "LastVersionNum", "Mask", "Sn", "Version"}));
    EXPECT_EQ(window->deviceMap().keys(), (QStringList{kKeyboardKey, kMouseKey}));

    // No device: the request stays pending, and the map is empty again.
    setDevices(QJsonArray());
    expectNoAnswer(R"({"FuncName":"GetDevicesList"})");
    EXPECT_TRUE(window->deviceMap().isEmpty());
}

TEST_F(CommandsTest, DeviceCommandsAnswerByTheDeviceLayersResult)
{
    // Fills the window's device map with the keyboard's and the mouse's keys, which the Version
    // fields below refer to.
    send(R"({"FuncName":"GetDevicesList"})");
    const QString kb = kKeyboardKey, ms = kMouseKey;
    // The profile carries the keyboard's key as the value of index 2. No such file is written for
    // the mouse, which is why its WriteDevice case further down fails.
    const QString profile =
        QStringLiteral("<Configuration><Conf><Key Index=\"2\" Value=\"%1\"/></Conf></Configuration>").arg(kb);
    ASSERT_TRUE(QDir().mkpath(appDir.path() + QStringLiteral("/profile")));
    expectAnswer(request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", "profile/kb.xml"}, {"ContentStr", profile}}),
                 true, "ModifyFileFromStr success");

    const struct
    {
        QJsonObject request;
        bool ok;
        QString text;
    } cases[] = {
        {{{"FuncName", "RestDevice"}, {"Version", kb}}, true, "RestDevice success"},
        {{{"FuncName", "RestDevice"}}, false, "RestDevice failed"},
        {{{"FuncName", "RestDevice"}, {"Version", "NOSUCHKEY"}}, false, "RestDevice failed"},
        {{{"FuncName", "WriteDevice"}, {"Version", kb}, {"DriverVersion", "K1.0"}, {"Index", "44"},
          {"Task", "Ctrl+Shift+A"}, {"TaskType", "Keyboard"}, {"TaskCount", "1"}, {"TaskDelay", "0"},
          {"TaskManner", "0"}},
         true, "writeDevices success!"},
        // The mouse has no configuration in the cache.
        {{{"FuncName", "WriteDevice"}, {"Version", ms}, {"DriverVersion", "M1.0"}, {"Index", "44"},
          {"Task", "Back"}, {"TaskType", "MouseFunction"}},
         false, "writeDevices failed!"},
        {{{"FuncName", "GetWindowsKeyboreadConfig"}}, true, ""},
        {{{"FuncName", "WriteRGBDevice"}, {"Version", kb}, {"DriverVersion", "K2.0"}, {"Data", ""}}, true, ""},
        // No report reached a device: no such device, or no definition of that name.
        {{{"FuncName", "WriteRGBDevice"}, {"Version", "NOSUCHKEY"}, {"DriverVersion", "K2.0"}, {"Data", ""}},
         false, "WriteRGBDevice failed"},
        {{{"FuncName", "WriteRGBDevice"}, {"Version", kb}, {"DriverVersion", "K3.0"}, {"Data", ""}},
         false, "WriteRGBDevice failed"},
    };
    // The cases run in order on one window and one emulator. The property checked after the loop
    // is what the single successful WriteDevice case left on the keyboard.
    for (const auto &c : cases)
        expectAnswer(request(c.request), c.ok, c.text);
    // The second byte is the modifier mask, Ctrl 1 plus Shift 2 giving 3, and the third is usage 4
    // for A. The length is passed because the last byte is zero and would otherwise end the string
    // early.
    EXPECT_EQ(m_control.property(kKeyboard, 44), QByteArray("\x02\x03\x04\x00", 4));

    // DPI values come back as the JSON text the device layer made.
    const auto dpi = send(request({{"FuncName", "ReadDevicesDpiVal"}, {"Version", ms}, {"DpiIndex", "1"}}));
    // The values themselves are not compared, only that the answer parses as an object with both
    // axes in it.
    ASSERT_EQ(dpi->answers.size(), 1);
    const QJsonObject values = QJsonDocument::fromJson(dpi->answers[0].text.toUtf8()).object();
    EXPECT_TRUE(values.contains("DpiXVal") && values.contains("DpiYVal")) << dpi->answers[0].text.toStdString();
}

TEST_F(CommandsTest, LightingKeyListIsCleanedAndReachesTheKeyboard)
{
    send(R"({"FuncName":"GetDevicesList"})");
    const QString data = QStringLiteral(R"(["A#FF0000","ESC#00FF00"])");
    // The answer echoes the list as it was cleaned: the leading [" and the closing "] are gone,
    // while the quotes and the comma between the two entries stay.
    expectAnswer(request({{"FuncName", "WriteRGBDevice"}, {"Version", kKeyboardKey}, {"DriverVersion", "K2.0"},
                          {"Data", data}}),
                 true, QStringLiteral(R"(A#FF0000","ESC#00FF00)"));
    QByteArray report(RgbReport::Size, 0);
    ASSERT_GT(m_control.lastRgb(kKeyboard, reinterpret_cast<unsigned char *>(report.data())), 0);
    // ESC sits first in the grid, A at 64: red and green reached their keys.
    EXPECT_EQ(report.mid(8, 3), QByteArray("\x00\xff\x00", 3));
    // Each key takes three colour bytes after an 8-byte start, so key 64 begins at 8 + 192 = 200.
    // The explicit length of 3 keeps the zero bytes in the comparison.
    EXPECT_EQ(report.mid(8 + 3 * 64, 3), QByteArray("\xff\x00\x00", 3));

    // The keyboard refusing the report is a failure.
    m_control.injectFailure("dcNotifyRGBDevice", 1);
    expectAnswer(request({{"FuncName", "WriteRGBDevice"}, {"Version", kKeyboardKey}, {"DriverVersion", "K2.0"},
                          {"Data", data}}),
                 false, QStringLiteral("WriteRGBDevice failed"));
}

TEST_F(CommandsTest, DesktopSettingsChangeAndReadBack)
{
    // A count of 0 stands for a request without "Num", which gets no answer at all. Numbers are
    // accepted both as JSON numbers and as strings, and a value out of range is answered as
    // failed.
    const struct
    {
        const char *request;
        int count;
        bool ok;
        const char *text;
    } cases[] = {
        {R"({"FuncName":"modifyMouseAcce"})", 0, false, ""},
        {R"({"FuncName":"modifyMouseAcce","Num":2})", 1, true, "modifyMouseAccel success"},
        {R"({"FuncName":"modifyMouseAcce","Num":9})", 1, false, "modifyMouseAccel failed"},
        {R"({"FuncName":"ModifyWindowAcceleratedSpeed","Num":"4"})", 1, true, "ModifyWindowAcceleratedSpeed success"},
        {R"({"FuncName":"ModifyWindowAcceleratedSpeed","Num":10})", 1, false, "ModifyWindowAcceleratedSpeed failed"},
        {R"({"FuncName":"ModifyMouseScrollLines","Num":7})", 1, true, "ModifyMouseScrollLines success"},
        {R"({"FuncName":"modifyMouseScrollLinesX","Num":5})", 1, true, "modifyMouseScrollLinesX success"},
        {R"({"FuncName":"modifyMouseDoubleClick","Num":"0"})", 1, true, "modifyMouseDoubleClick success"},
        {R"({"FuncName":"modifyMouseDoubleClick","Num":12})", 1, false, "modifyMouseDoubleClick failed"},
        {R"({"FuncName":"modifyMouseDoubleClick"})", 0, false, ""},
    };
    for (const auto &c : cases) {
        const auto answer = send(QString::fromUtf8(c.request));
        // An ASSERT, because the lines below index the first answer and would run past an empty
        // list.
        ASSERT_EQ(answer->answers.size(), c.count) << c.request;
        if (c.count) {
            EXPECT_EQ(answer->answers[0].success, c.ok) << c.request;
            EXPECT_EQ(answer->answers[0].text, QString::fromUtf8(c.text)) << c.request;
        }
    }
    EXPECT_EQ(settings.pointerSpeed, 10);
    EXPECT_EQ(settings.lines, 7);
    EXPECT_EQ(settings.chars, 5);
    // Level 0 is stored as 970. The refused 12 came after it and left it alone, and the same
    // setting reads back as level 0 below.
    EXPECT_EQ(settings.doubleClick, 970);

    send(R"({"FuncName":"GetDevicesList"})");
    const auto config = send(request({{"FuncName", "GetWindowsMouseConfig"}, {"Version", kMouseKey}}));
    ASSERT_EQ(config->answers.size(), 1);
    const QString text = config->answers[0].text;
    // Looks for fragments, so neither the order of the entries nor further ones in the text
    // matter.
    for (const char *part : {"defaultMouseAccel:8", "defaultScrollLinesX:5", "defaultMouseSpeed:5",
                             "defaultMouseDoubleClick:0", "defaultScrollLinesY:7"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part << " in " << text.toStdString();
}

// ---- firmware ----------------------------------------------------------------

TEST_F(CommandsTest, FirmwareCommandsThatStartNothing)
{
    // A file with no partial marker beside it counts as a finished download, whatever it contains.
    // The request for it below is answered with its path, and no transfer starts.
    writeFile(appFile("fw.pkg"), "finished before");
    expectNoAnswer(R"({"FuncName":"UpdateFirmware"})");
    // The address ends in a slash and so gives no file name.
    expectAnswer(R"({"FuncName":"UpdateFirmware","downloadUrl":"http://127.0.0.1:1/fw/"})", false,
                 "url file is not captured");
    // The query is not part of the name: "fw.pkg?v=2" is looked up as "fw.pkg".
    expectAnswer(R"({"FuncName":"UpdateFirmware","downloadUrl":"http://127.0.0.1:1/fw.pkg?v=2"})", true,
                 appFile("fw.pkg"));
    // Both answers are also sent to the page as firmware events. The request without an address
    // adds none.
    EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"url file is not captured", appFile("fw.pkg")}));
    EXPECT_TRUE(window->downloads().isEmpty());
    EXPECT_EQ(window->firmwareImagePath(), appFile("update.bin"));
}

TEST_F(CommandsTest, FirmwarePackageIsDownloadedThenFlashed)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray image = pattern(5000);
    // The package holds the image under the name "update.bin", the path the window reports as its
    // firmware image.
    const QByteArray package = buildPackage({{"update.bin", firmwareFile(image)}});
    ASSERT_FALSE(package.isEmpty());
    server.putFile("fw.pkg", package);

    // A part left over by a broken transfer is no finished package.
    writeFile(appFile("fw.pkg"), package.left(1000));
    // The marker is an empty file next to the package; its existence alone says the transfer was
    // cut. Without it the 1000 bytes would be taken for a finished package and no download would
    // start.
    writeFile(commonFileDownloader::partialMarkerOf(appFile("fw.pkg")), QByteArray());

    expectAnswer(request({{"FuncName", "UpdateFirmware"}, {"downloadUrl", server.url("/files/fw.pkg")}}), true,
                 "start download");
    ASSERT_TRUE(waitForEvent("updated")) << browser->firmwareEventsNow().join('|').toStdString();
    // Compares the whole list, so a repeated, missing or extra event fails the test as well as a
    // wrong order.
    EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"downLoading", "updating", "updated"}));
    EXPECT_EQ(flash(kKeyboard), image);
    // The image is deleted once it is flashed, and the marker goes when the download completes.
    // The package itself is not checked here.
    EXPECT_FALSE(QFile::exists(appFile("update.bin")));
    EXPECT_FALSE(commonFileDownloader::isPartialDownload(appFile("fw.pkg")));
    EXPECT_EQ(window->downloads().size(), 1);
}

TEST_F(CommandsTest, FlashingAnImageOnDiskTakesOnlyFilesOfTheApplicationFolder)
{
    const QByteArray image = pattern(3000, 5);
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("update.bin");
    // A valid image, so a refusal of this path is due to where the file lies and not to its
    // content.
    writeFile(outside, firmwareFile(image));
    // A link inside that leads outside is refused as well.
    ASSERT_TRUE(QFile::link(outside, appFile("link.bin")));

    // Nor is one of the client's own files, whatever it holds.
    writeFile(appFile("skn.dat"), firmwareFile(image));

    for (const QString &path : {outside, QStringLiteral("../update.bin"), appFile("link.bin"), QStringLiteral("skn.dat")}) {
        // Emptied for each path, so the two expected events belong to this request.
        browser->firmwareEvents.clear();
        expectNoAnswer(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", path}}));
        // Read without waiting: a refusal is reported before the command returns.
        EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"StartUpdate", "updatefailed"})) << path.toStdString();
    }
    // A successful flash deletes its image, as the end of this test shows. These checks make sure
    // that a refused file is not deleted the same way.
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(appFile("skn.dat")));

    browser->firmwareEvents.clear();
    // A subfolder of the application folder is accepted, here by its absolute path.
    writeFile(appFile("images/new.bin"), firmwareFile(image));
    expectNoAnswer(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", appFile("images/new.bin")}}));
    ASSERT_TRUE(waitForEvent("updated")) << browser->firmwareEventsNow().join('|').toStdString();
    EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"StartUpdate", "updated"}));
    EXPECT_EQ(flash(kKeyboard), image);
    EXPECT_FALSE(QFile::exists(appFile("images/new.bin")));
}

// The open dialog starts in the user's documents: an image picked there is
// flashed from a copy, and the user's file stays where it was.
TEST_F(CommandsTest, AnImageTheUserPickedIsFlashedAndLeftInPlace)
{
    QTemporaryDir documents, cache;
    // The copy of a picked image is made below the cache folder. Pointing that at a temporary
    // directory lets the test look for leftovers at the end.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    const QByteArray image = pattern(3000, 7);
    const QString picked = documents.filePath("firmware.bin");
    writeFile(picked, firmwareFile(image));

    // Same path, same file as in the accepted request below. The only difference is that the user
    // has not picked it yet, so the picking is what permits it.
    expectNoAnswer(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", picked}}));
    EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"StartUpdate", "updatefailed"})) << "not picked";

    browser->firmwareEvents.clear();
    {
        // Plays the user and has to exist before the command is sent, since the dialog is answered
        // before the command returns. The block ends it right after that one dialog.
        FileDialogScript user(picked);
        expectAnswer(R"({"FuncName":"OpenFileDialog"})", true, picked);
    }
    expectNoAnswer(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", picked}}));
    ASSERT_TRUE(waitForEvent("updated")) << browser->firmwareEventsNow().join('|').toStdString();
    EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"StartUpdate", "updated"}));
    EXPECT_EQ(flash(kKeyboard), image);
    // Images in the application folder vanish after flashing; one the user picked must still be
    // there, byte for byte.
    QFile kept(picked);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), firmwareFile(image));
    // The copy went with the flashing.
    EXPECT_TRUE(QDir(cache.path() + "/oxaclient").entryList(QDir::Files).isEmpty());
    qunsetenv("XDG_CACHE_HOME");
}

// A job flashes the device that was listed first when the page asked for
// it, never the one that is first when its turn comes: with the keyboard
// unplugged while the job before runs, a keyboard image waiting behind it,
// from a file or a download, ends "updatefailed" and leaves the mouse as it
// was.
TEST_F(CommandsTest, AJobWhoseDeviceWentFlashesNoOtherDevice)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    QTemporaryDir logDir;
    // The reason for a refused job is visible only in the log, so the log goes to a file the test
    // can search.
    applog::setLogFile(logDir.filePath("app.log"));
    const QByteArray keyboardImage = pattern(3000, 4);
    server.putFile("fw.pkg", buildPackage({{"update.bin", firmwareFile(keyboardImage)}}));
    // Kept as one object so that the mouse is identical in both device lists and only its position
    // changes.
    const QJsonObject mouse = device(kMouseKey, "\\\\?\\hid#vid_258a&pid_0036#2", "HID\\MS1");
    const struct
    {
        const char *asked;
        QString request;
        const char *queued; // the event after which the job waits its turn
        int times;          // that event's count then
    } cases[] = {
        {"an image on disk", request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", "second.bin"}}), "StartUpdate", 2},
        {"a firmware package", request({{"FuncName", "UpdateFirmware"}, {"downloadUrl", server.url("/files/fw.pkg")}}),
         "updating", 1},
    };
    // Keeps the two final events, "updated" and "updatefailed". The anchored pattern leaves out
    // "updating", which would otherwise be counted as a result.
    const auto outcomes = [this] {
        return browser->firmwareEventsNow().filter(QRegularExpression(QStringLiteral("^update(d|failed)$")));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        // A finished package left in the folder would be answered at once, with no download and no
        // "updating" to wait for.
        QFile::remove(appFile("fw.pkg"));
        // Puts the keyboard back in first place, since the round before ended with it removed.
        setDevices(QJsonArray{device(kKeyboardKey, "\\\\?\\hid#vid_258a&pid_0049#1", "HID\\KB1"), mouse});
        browser->firmwareEvents.clear();
        // The first job takes a while; the second is asked for behind it.
        qputenv("OXA_TEST_FIRMWARE_WAIT_MS", "200");
        writeFile(appFile("first.bin"), firmwareFile(pattern(2000, 3)));
        writeFile(appFile("second.bin"), firmwareFile(keyboardImage));
        expectNoAnswer(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", "first.bin"}}));
        // The image file disappears while the job is still busy, which shows that the first job
        // has started. Only then is the second one requested, so it is sure to queue behind it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(appFile("first.bin")); }, kWaitMs));
        send(c.request);
        // The first job has already sent one "StartUpdate", so a second one means the disk job is
        // queued. For the download, a single "updating" says the package has arrived and is
        // waiting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser->firmwareEventsNow().count(c.queued) == c.times; }, kWaitMs))
            << browser->firmwareEventsNow().join('|').toStdString();
        // Guards the set-up: had the first job ended already, the second could have started with
        // the keyboard still listed, and the test would prove nothing.
        ASSERT_TRUE(outcomes().isEmpty()) << "the first job ended too soon";

        // The keyboard goes while the first job runs: the mouse is listed first now.
        setDevices(QJsonArray{mouse});
        // Waits for both jobs to end. How the first one ends is left open, because its keyboard
        // went away in the middle of the run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes().size() == 2; }, kWaitMs))
            << browser->firmwareEventsNow().join('|').toStdString();
        // Jobs run one after the other, so the last result is the second job's.
        EXPECT_EQ(outcomes().last(), "updatefailed");
        // With the keyboard gone, the mouse is device 0. Version, flash and boot loader state
        // together show that it was not touched at all.
        EXPECT_EQ(m_control.firmwareVersion(0), 0) << "the mouse was flashed";
        EXPECT_TRUE(flash(0).isEmpty());
        EXPECT_EQ(m_control.bootLoader(0), 0);
        // Ties the failure to the missing device, since "updatefailed" alone could have other
        // causes.
        QFile log(applog::logFile());
        EXPECT_TRUE(log.open(QIODevice::ReadOnly) && log.readAll().contains("is not listed any more"));
    }
    applog::setLogFile(QString());
}

TEST_F(CommandsTest, ClosingTheWindowWaitsForARunningFlash)
{
    // Longer steps than the fixture's 1 ms, so that the flash is still going when the window is
    // destroyed below.
    qputenv("OXA_TEST_FIRMWARE_WAIT_MS", "50");
    const QByteArray image = pattern(2500, 9);
    writeFile(appFile("update.bin"), firmwareFile(image));
    expectNoAnswer(R"({"FuncName":"ExecuteUpdate--","FilePath":"update.bin"})");
    // The fake browser dies with the window, so from here on only the emulator's memory can be
    // looked at.
    window.reset();
    // The job ran to its end before the window was gone; its last event had
    // nowhere to go.
    EXPECT_EQ(flash(kKeyboard), image);
}

// ---- log -----------------------------------------------------------------------

// The debug trace's longest line since the last reset.
int g_longestTrace = 0;
// Measures messages without passing them on, so nothing traced through Qt is printed while this
// handler is installed.
void traceLength(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_longestTrace = qMax(g_longestTrace, text.size());
}

// A text the page chose reaches the log and the debug trace cut to its start
// and its length, whichever command carries it; a refused image says why.
TEST_F(CommandsTest, PageTextsAreLoggedCut)
{
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("app.log");
    applog::setLogFile(logPath);
    const QtMessageHandler previous = qInstallMessageHandler(traceLength);

    // 5 MiB, 5242880 characters. Cut to 300 plus "... (5242880 characters)" it comes to 324, which
    // leaves plenty of room below the limit of 1000 checked for each line.
    const int size = 5 * 1024 * 1024;
    const QString big(size, QLatin1Char('p'));
    const QString cut = big.left(300) + QStringLiteral("... (%1 characters)").arg(size);
    send(R"({"FuncName":"GetDevicesList"})");
    // Key 44, the one the WriteDevice case names, already holds the huge text in its attributes.
    // The text can thus reach the log from the stored profile as well as from the request.
    const QString profile = QStringLiteral("<Configuration><Conf><Key Index=\"2\" Value=\"%1\"/></Conf><Mode>"
                                           "<Key Index=\"44\" Length=\"%2\"><F Type=\"%2\" Value=\"%2\"/></Key></Mode></Configuration>")
                                .arg(kKeyboardKey, big);
    expectAnswer(request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", "kb.xml"}, {"ContentStr", profile}}), true,
                 "ModifyFileFromStr success");
    writeFile(appFile("skn.dat"), "the client's own");

    const struct
    {
        QJsonObject request;
        QString logged; // in app.log; empty: a debug trace only
    } cases[] = {
        {{{"FuncName", "loadurl"}, {"url", big}}, "page '" + cut + "' is not inside the application folder"},
        {{{"FuncName", "ExecuteUpdate--"}, {"FilePath", big}},
         "firmware image '" + cut + "' is neither a file of the application folder nor one the user picked"},
        {{{"FuncName", "ExecuteUpdate--"}, {"FilePath", "skn.dat"}}, "firmware image 'skn.dat' is one of the client's own files"},
        {{{"FuncName", "LoginMain"}, {"Url", big}, {"width", "10"}, {"height", "10"}}, "LoginMain refused address '" + cut + "'"},
        {{{"FuncName", "OpenView"}, {"Url", big}, {"width", "10"}, {"height", "10"}}, "OpenView refused address '" + cut + "'"},
        {{{"FuncName", "SendMsgToMainBrowser"}, {"url", big}, {"msg", "m"}}, QString()},
        {{{"FuncName", "WriteDevice"}, {"Version", kKeyboardKey}, {"DriverVersion", "K2.0"}, {"Index", "44"},
          {"Task", big}, {"TaskType", big}, {"TaskCount", "1"}, {"TaskDelay", "0"}, {"TaskManner", "0"}},
         QString()},
    };
    for (const auto &c : cases) {
        const QString name = c.request.value("FuncName").toString();
        // Log and trace length start afresh for each case, so what is found belongs to this
        // command.
        QFile::remove(logPath);
        g_longestTrace = 0;
        send(request(c.request));
        QFile log(logPath);
        // A command that logs nothing may leave no file, and that counts as an empty log.
        const QString lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(lines.contains(c.logged)) << name.toStdString() << ": " << lines.left(1000).toStdString();
        }
        // Checks all lines and not only the expected one, since the same text could slip out whole
        // through another message.
        for (const QString &line : lines.split(QLatin1Char('\n')))
            EXPECT_LT(line.size(), 1000) << name.toStdString();
        EXPECT_LT(g_longestTrace, 1000) << name.toStdString();
    }
    // Event from the refused images; it has to be there before the handler and the log file are
    // put back.
    ASSERT_TRUE(waitForEvent("updatefailed"));
    qInstallMessageHandler(previous);
    applog::setLogFile(QString());
}

// ---- downloads ---------------------------------------------------------------

TEST_F(CommandsTest, DownloadsStayInsideTheApplicationFolder)
{
    writeFile(appFile("pages/done.pkg"), "there");
    // A count of 0 marks requests that lack a field and get no answer. An empty "relativePath" is
    // not a missing one: it stands for the application folder itself. Nothing has to listen at the
    // addresses, because each case is settled before a transfer would begin.
    const struct
    {
        QJsonObject request;
        int count;
        bool ok;
        QString text;
    } cases[] = {
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/p.pkg"}}, 0, false, ""},
        {{{"FuncName", "DownloadFile"}, {"relativePath", "pages/"}}, 0, false, ""},
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/"}, {"relativePath", "pages/"}}, 1, false,
         "url file is not captured"},
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/done.pkg"}, {"relativePath", "pages/"}}, 1,
         true, appFile("pages/done.pkg")},
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/p.pkg"}, {"relativePath", "../"}}, 1, false,
         "file path is not inside the application folder"},
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/.."}, {"relativePath", ""}}, 1, false,
         "file path is not inside the application folder"},
        // A name without a file part says so before anything else.
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "p.pkg"}, {"relativePath", "pages/"}}, 1, false,
         "url file is not captured"},
        {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/Updater.exe"}, {"relativePath", ""}}, 1, false,
         "file path names one of the client's own files"},
        {{{"FuncName", "UpdateFirmware"}, {"downloadUrl", "http://127.0.0.1:1/libUsbInterface.so.1"}}, 1, false,
         "file path names one of the client's own files"},
    };
    for (const auto &c : cases) {
        const auto answer = send(request(c.request));
        ASSERT_EQ(answer->answers.size(), c.count) << request(c.request).toStdString();
        if (c.count) {
            EXPECT_EQ(answer->answers[0].success, c.ok);
            EXPECT_EQ(answer->answers[0].text, c.text);
        }
    }
    // Even the accepted case started no download, as its file was already there.
    EXPECT_TRUE(window->downloads().isEmpty());
}

// Every path a page names is taken as the file system would get it before
// anything is made of it: a NUL (where the system ends the name) or a lone
// surrogate (which its encoding drops) followed by "/../" is refused at
// once, not cleaned away as text.
TEST_F(CommandsTest, PagePathsAreRefusedBeforeTheyAreCleaned)
{
    const QByteArray image = firmwareFile(pattern(2000, 6));
    writeFile(appFile("first.bin"), image);
    // The folder has to exist, so that a refusal cannot be put down to a missing directory.
    ASSERT_TRUE(QDir().mkpath(appFile("pages")));
    const QString unnamable = QStringLiteral("file path holds a name the file system cannot take");
    const QString noName = QStringLiteral("url file is not captured");
    for (const QChar bad : {QChar(0), QChar(0xD800)}) {
        // Cleaned as plain text, "pages", the bad character and "/../" would cancel out and leave
        // the application folder, where first.bin really exists. Each request below would then
        // look harmless.
        const QString folder = QStringLiteral("pages") + bad + QStringLiteral("/../");
        SCOPED_TRACE(bad.unicode());
        // Downloads: the folder, and the file name the address gives (a
        // name with a lone surrogate is no name at all).
        const struct
        {
            QJsonObject request;
            QString text;
        } downloads[] = {
            {{{"FuncName", "DownloadFile"}, {"downloadUrl", "http://127.0.0.1:1/p.pkg"}, {"relativePath", folder}},
             unnamable},
            {{{"FuncName", "DownloadFile"}, {"downloadUrl", QStringLiteral("http://127.0.0.1:1/p") + bad + ".pkg"},
              {"relativePath", "pages/"}},
             bad.isNull() ? unnamable : noName},
            {{{"FuncName", "UpdateFirmware"}, {"downloadUrl", QStringLiteral("http://127.0.0.1:1/f") + bad + ".pkg"}},
             bad.isNull() ? unnamable : noName},
        };
        for (const auto &d : downloads) {
            const auto answer = send(request(d.request));
            EXPECT_EQ(answer->answers.size(), 1) << request(d.request).toStdString();
            // value(0) gives an empty answer when there is none, so a missing answer shows up as a
            // failed comparison instead of an index error.
            EXPECT_EQ(answer->answers.value(0).text, d.text) << request(d.request).toStdString();
        }
        // The XML files, by a relative name and by the folder's own path.
        for (const QString &name : {folder + "a.xml", appDir.path() + "/" + folder + "a.xml"}) {
            expectAnswer(request({{"FuncName", "ModifyFileFromStr"}, {"FilePath", name}, {"ContentStr", "<a/>"}}), false,
                         unnamable);
            const auto read = send(request({{"FuncName", "ReadFileToStr"}, {"FilePath", name}, {"Xpath", "/a"}}));
            EXPECT_EQ(read->answers.size(), 1);
            EXPECT_FALSE(read->answers.value(0).success);
        }
        // An image on disk: nothing is flashed, the file stays.
        browser->firmwareEvents.clear();
        expectNoAnswer(request({{"FuncName", "ExecuteUpdate--"}, {"FilePath", appDir.path() + "/" + folder + "first.bin"}}));
        // The file exists under the cleaned path and holds a valid image, so only the check on the
        // raw path can cause this failure.
        EXPECT_EQ(browser->firmwareEventsNow(), (QStringList{"StartUpdate", "updatefailed"}));
    }
    EXPECT_TRUE(window->downloads().isEmpty());
    // This is where the write would have ended up had the path been cleaned first.
    EXPECT_FALSE(QFile::exists(appFile("a.xml")));
    EXPECT_TRUE(QFile::exists(appFile("first.bin")));
    EXPECT_TRUE(flash(kKeyboard).isEmpty());
}

TEST_F(CommandsTest, BrokenTransferIsResumedNotAnsweredAsFinished)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray package = buildPackage({{"pages/new.txt", noise(300000, 3)}});
    // The transfer is broken off at 250000 bytes, so the package must be larger than that. Noise
    // hardly compresses, which keeps it near its 300000 bytes.
    ASSERT_GT(package.size(), 250000);
    server.putFile("p.pkg", package);

    const auto broken = send(request({{"FuncName", "DownloadFile"}, {"downloadUrl", server.url("/break/250000/p.pkg")},
                                      {"relativePath", "dl/"}}));
    // The command itself returns without an answer; the failure arrives through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !broken->answers.isEmpty(); }, kWaitMs));
    ASSERT_EQ(broken->answers.size(), 1);
    EXPECT_FALSE(broken->answers[0].success);
    EXPECT_EQ(broken->answers[0].text, "downloadFaild");
    const QString path = appFile("dl/p.pkg");
    ASSERT_TRUE(QFile::exists(path));
    // The kept part alone looks like a finished file. The marker is what tells the next request to
    // go on with it.
    EXPECT_TRUE(commonFileDownloader::isPartialDownload(path));

    // The same file asked for again: downloaded on from the kept part.
    const auto again = send(request({{"FuncName", "DownloadFile"}, {"downloadUrl", server.url("/files/p.pkg")},
                                     {"relativePath", "dl/"}}));
    // A part mistaken for the whole would have been answered at once with its path.
    EXPECT_TRUE(again->answers.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again->answers.isEmpty(); }, kWaitMs));
    ASSERT_EQ(again->answers.size(), 1);
    EXPECT_TRUE(again->answers[0].success);
    EXPECT_EQ(again->answers[0].text, path);
    // Resumes at 204800, short of the break at 250000, so the last stretch is fetched again and
    // not assumed to be on disk.
    EXPECT_EQ(server.requests().last().value("range").toString(), "bytes=204800-");
    // The package lies in "dl/", but its entries unpack relative to the application folder.
    // Comparing the whole content shows that the two parts were joined without a gap or overlap.
    QFile unpacked(appFile("pages/new.txt"));
    ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
    EXPECT_EQ(unpacked.readAll(), noise(300000, 3));
    EXPECT_FALSE(commonFileDownloader::isPartialDownload(path));
}

// ---- sounds ------------------------------------------------------------------

TEST_F(CommandsTest, SoundsShareOnePlayerAndNeverAnswer)
{
    // Stopping before anything was played must not create a player.
    expectNoAnswer(R"({"FuncName":"MediaStop"})");
    EXPECT_EQ(window->mediaPlayer(), nullptr);
    const struct
    {
        const char *command, *file;
    } cases[] = {{"OnlineMusic", "online.wav"}, {"AlertMusic", "alert.mp3"}, {"MediaPlay", "backgroud.mp3"}};
    QMediaPlayer *player = nullptr;
    for (const auto &c : cases) {
        expectNoAnswer(request({{"FuncName", c.command}}));
        ASSERT_NE(window->mediaPlayer(), nullptr);
        // The first command creates the player and the later ones have to reuse it, changing only
        // its source.
        if (!player)
            player = window->mediaPlayer();
        EXPECT_EQ(window->mediaPlayer(), player);
        // The sound files are not in the temporary folder, so the test checks which file was asked
        // for and not that anything is heard.
        EXPECT_EQ(player->media().request().url(), QUrl::fromLocalFile(appFile(c.file)));
    }
    expectNoAnswer(R"({"FuncName":"MediaStop"})");
    EXPECT_EQ(player->state(), QMediaPlayer::StoppedState);
}

} // namespace

// The desktop-setting commands go through the application's device handler.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application object, so it is answered before one is created.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Must be set before the application is constructed, because Qt picks its platform plugin
    // then. It lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    // Instance and device handler are set up once, before the first test, and shared by all tests
    // in the process.
    setAppInstance(&app);
    app.createDevicesHandler();
    return RUN_ALL_TESTS();
}
