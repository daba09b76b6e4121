// The demo pages in the real client, pressed through the engine's remote
// debugging port: the device list, a key write, lighting, DPI and mouse
// settings read back, a package download and a firmware update, each through
// the page bridge, against the emulated devices. What the devices hold
// afterwards is read from the emulator's state file.
#include "../../support/demopages.h"
#include "firmwarefile.h"
#include "loopbackserver.h"
#include "packagebuilder.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kKeyboardKey = QStringLiteral("KB2101V105");
const QString kMouseKey = QStringLiteral("MS3302V103");

int countColour(const QImage &image, QRgb colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            n += (line[x] & 0xffffff) == (colour & 0xffffff);
    }
    return n;
}

class DemoTest : public DemoPagesTest
{
protected:
    void SetUp() override
    {
        DemoPagesTest::SetUp();
        if (HasFatalFailure())
            return;
        statePath = sandbox.root() + QStringLiteral("/emulator.json");
        sandbox.setEnv(QStringLiteral("OXA_EMULATOR_STATE"), statePath);
        sandbox.setEnv(QStringLiteral("OXA_TEST"), QStringLiteral("1"));
        sandbox.setEnv(QStringLiteral("OXA_TEST_FIRMWARE_WAIT_MS"), QStringLiteral("5"));
    }

    QJsonObject device(int index) const
    {
        QFile f(statePath);
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object().value("devices").toArray().at(index).toObject();
    }

    QString statePath;
};

TEST_F(DemoTest, DemoPagesDriveTheEmulatedDevices)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray image = pattern(6000, 11);
    const QByteArray firmware = buildPackage({{"update.bin", firmwareFile(image)}});
    const QByteArray pages = buildPackage({{"downloads/readme.txt", "demo package"}});
    ASSERT_FALSE(firmware.isEmpty());
    ASSERT_FALSE(pages.isEmpty());
    server.putFile("fw.pkg", firmware);
    server.putFile("demo.pkg", pages);

    start();
    const auto centre = enterDeviceCentre();
    ASSERT_TRUE(centre) << readOutput().toStdString() << "\nlog:\n" << sandbox.log().toStdString();
    const auto step = [&](const Step &s) { return play(*centre, s); };

    // The list holds both emulated devices, keyboard first.
    const QString list = step({{}, "list", "GetDevicesList"});
    EXPECT_TRUE(list.startsWith("ok: [")) << list.toStdString();
    EXPECT_LT(list.indexOf(kKeyboardKey), list.indexOf(kMouseKey));
    EXPECT_GT(list.indexOf(kKeyboardKey), 0);
    EXPECT_EQ(step({{{"key", kKeyboardKey}, {"drv", "K1.0"}, {"index", "44"}, {"type", "Keyboard"}, {"task", "Ctrl+Shift+A"}},
                    "write", "WriteDevice"}),
              "ok: writeDevices success!");
    EXPECT_EQ(step({{{"keys", "A,ESC"}, {"color", "FF0000"}, {"rgbdrv", "K2.0"}}, "rgb", "WriteRGBDevice"}),
              QStringLiteral(R"(ok: A#FF0000","ESC#FF0000)"));
    const QString dpi = step({{{"key", kMouseKey}, {"dpi", "1"}}, "readdpi", "ReadDevicesDpiVal"});
    EXPECT_TRUE(dpi.startsWith("ok: {") && dpi.contains("DpiXVal")) << dpi.toStdString();
    EXPECT_EQ(step({{{"lines", "7"}}, "setlines", "ModifyMouseScrollLines"}), "ok: ModifyMouseScrollLines success");
    EXPECT_EQ(step({{{"speed", "4"}}, "setspeed", "ModifyWindowAcceleratedSpeed"}),
              "ok: ModifyWindowAcceleratedSpeed success");
    const QString config = step({{}, "mouseconf", "GetWindowsMouseConfig"});
    EXPECT_TRUE(config.contains("defaultScrollLinesY:7") && config.contains("defaultMouseSpeed:5")) << config.toStdString();
    EXPECT_EQ(step({{{"url", server.url("/files/demo.pkg")}}, "download", "DownloadFile"}),
              "ok: " + appDir + "/downloads/demo.pkg");
    EXPECT_TRUE(QFile::exists(appDir + "/downloads/readme.txt"));
    EXPECT_NE(step({{}, "vrefresh", "RefreshVirtualDrive"}), "timed out");
    EXPECT_EQ(step({{{"fwurl", server.url("/files/fw.pkg")}}, "firmware", "event:onUpdateFirmware", "updated", 90000}),
              "ok: updated")
        << readOutput().toStdString();

    const QString shot = shotPath(QStringLiteral("mainwindow_e2e_demo.png"));
    // The screen follows the page with a delay: shots are taken until the
    // page's title bar and the firmware state line are on it.
    int titleBar = 0;
    const bool shown = QTest::qWaitFor([&] {
        QFile::remove(shot);
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}) != 0)
            return false;
        titleBar = countColour(QImage(shot), qRgb(0x2f, 0x34, 0x3a));
        return titleBar > 20000;
    }, 20000);
    EXPECT_TRUE(shown) << "screenshot " << shot.toStdString() << ": title bar pixels " << titleBar;

    QFile trace(shotPath(QStringLiteral("mainwindow_e2e_demo.txt")));
    if (trace.open(QIODevice::WriteOnly))
        trace.write(readOutput().toUtf8());
    ASSERT_TRUE(stop()) << readOutput().toStdString();

    // What the emulated devices hold now.
    const QJsonObject keyboard = device(0);
    EXPECT_EQ(keyboard.value("properties").toObject().value("44").toString(), "02030400");
    const QByteArray rgb = QByteArray::fromHex(keyboard.value("rgb").toString().toLatin1());
    ASSERT_GE(rgb.size(), 8 + 3 * 65);
    EXPECT_EQ(rgb.mid(8, 3), QByteArray("\xff\x00\x00", 3));       // ESC
    EXPECT_EQ(rgb.mid(8 + 3 * 64, 3), QByteArray("\xff\x00\x00", 3)); // A
    EXPECT_EQ(QByteArray::fromHex(keyboard.value("flash").toString().toLatin1()), image);
    EXPECT_FALSE(QFile::exists(appDir + "/update.bin"));
}

// A file in the application folder that pages and packages can write is no
// script for later starts: the file that once named controls for the demo
// pages to press at start (a download and a firmware update) is written by a
// page, then brought by a package, and each time the client starts again,
// shows its pages and the device centre, and fetches and flashes nothing.
TEST_F(DemoTest, NothingAPageOrPackageWroteActsAtTheNextStart)
{
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.putFile("fw.pkg", buildPackage({{"update.bin", firmwareFile(pattern(3000, 5))}}));
    server.putFile("demo.pkg", buildPackage({{"downloads/readme.txt", "demo package"}}));
    const QString steps = QStringLiteral(
        "<autorun>\n"
        "  <step url=\"%1\" click=\"download\" wait=\"DownloadFile\"/>\n"
        "  <step fwurl=\"%2\" click=\"firmware\" wait=\"event:onUpdateFirmware\" want=\"updated\"/>\n"
        "</autorun>\n").arg(server.url("/files/demo.pkg"), server.url("/files/fw.pkg"));
    server.putFile("carrier.pkg", buildPackage({{"demo_autorun.xml", steps.toUtf8()}}));
    const QString written = appDir + QStringLiteral("/demo_autorun.xml");

    const struct
    {
        const char *writer;
        std::function<QString(DevToolsPage &)> write; // "ok: ..." once written
    } writers[] = {
        {"a page's ModifyFileFromStr",
         [&](DevToolsPage &p) {
             const QJsonValue r = p.evaluate(QStringLiteral(
                 "new Promise(function (resolve) { oxa.call('ModifyFileFromStr', {FilePath: 'demo_autorun.xml', "
                 "ContentStr: %1}, function (ok, text) { resolve((ok ? 'ok: ' : 'failed: ') + text); }); })")
                                                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{steps})
                                                                           .toJson(QJsonDocument::Compact))
                                                         .mid(1)
                                                         .chopped(1)));
             return r.toString();
         }},
        {"a package the page downloaded",
         [&](DevToolsPage &p) {
             return play(p, {{{"url", server.url("/files/carrier.pkg")}}, "download", "DownloadFile"});
         }},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.writer);
        QFile::remove(written);
        start();
        auto centre = enterDeviceCentre();
        ASSERT_TRUE(centre) << readOutput().toStdString();
        EXPECT_TRUE(w.write(*centre).startsWith("ok: "));
        ASSERT_TRUE(QFile::exists(written));
        centre.reset();
        ASSERT_TRUE(stop()) << readOutput().toStdString();
        const int asked = server.requests().size();

        // The next start shows its pages, and the device centre once entered,
        // and then leaves the devices and the network alone.
        start();
        auto login = page(QStringLiteral("login.html"));
        ASSERT_TRUE(login) << readOutput().toStdString();
        QTest::qWait(5000);
        EXPECT_EQ(server.requests().size(), asked) << "at the start page";
        login->evaluate(QStringLiteral("document.getElementById('enter').click()"));
        centre = page(QStringLiteral("main.html"));
        ASSERT_TRUE(centre) << readOutput().toStdString();
        QTest::qWait(5000);
        EXPECT_EQ(server.requests().size(), asked) << "in the device centre";
        centre.reset();
        login.reset();
        ASSERT_TRUE(stop()) << readOutput().toStdString();

        EXPECT_FALSE(QFile::exists(appDir + "/downloads/readme.txt"));
        EXPECT_FALSE(QFile::exists(appDir + "/update.bin"));
        // The emulator writes its state file once something changed.
        const QJsonObject keyboard = device(0);
        if (!keyboard.isEmpty()) {
            EXPECT_EQ(keyboard.value("firmwareVersion").toInt(), 105);
            EXPECT_TRUE(keyboard.value("flash").toString().isEmpty());
        }
    }
}

} // namespace
