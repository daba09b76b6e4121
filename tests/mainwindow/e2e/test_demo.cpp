// The demo pages in the real client, played through "demo_autorun.xml": the
// device list, a key write, lighting, DPI and mouse settings read back, a
// package download and a firmware update, each through the page bridge,
// against the emulated devices. What the devices hold afterwards is read from
// the emulator's state file.
#include "../../support/clientfixture.h"
#include "firmwarefile.h"
#include "loopbackserver.h"
#include "packagebuilder.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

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

class DemoTest : public ClientRunTest
{
protected:
    void SetUp() override
    {
        ClientRunTest::SetUp();
        if (HasFatalFailure())
            return;
        statePath = sandbox.root() + QStringLiteral("/emulator.json");
        sandbox.setEnv(QStringLiteral("OXA_EMULATOR_STATE"), statePath);
        sandbox.setEnv(QStringLiteral("OXA_TEST"), QStringLiteral("1"));
        sandbox.setEnv(QStringLiteral("OXA_TEST_FIRMWARE_WAIT_MS"), QStringLiteral("5"));
    }

    void writeSteps(const QList<QMap<QString, QString>> &steps)
    {
        QString xml = QStringLiteral("<autorun>\n");
        for (const auto &step : steps) {
            xml += QStringLiteral("  <step");
            for (auto it = step.cbegin(); it != step.cend(); ++it)
                xml += QStringLiteral(" %1=\"%2\"").arg(it.key(), it.value().toHtmlEscaped());
            xml += QStringLiteral("/>\n");
        }
        xml += QStringLiteral("</autorun>\n");
        QFile f(appDir + QStringLiteral("/demo_autorun.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }

    // The page's console line of step n: "ok: <answer>", "failed: <text>" or "timed out".
    QString step(int n) const
    {
        const QRegularExpression line(QStringLiteral("Oxa demo step %1 \\S+ ([^\\n]*)").arg(n));
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(output));
        return m.hasMatch() ? m.captured(1) : QString();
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

    using Step = QMap<QString, QString>;
    writeSteps({
        Step{{"click", "list"}, {"wait", "GetDevicesList"}},
        Step{{"key", kKeyboardKey}, {"drv", "K1.0"}, {"index", "44"}, {"type", "Keyboard"}, {"task", "Ctrl+Shift+A"},
             {"click", "write"}, {"wait", "WriteDevice"}},
        Step{{"keys", "A,ESC"}, {"color", "FF0000"}, {"rgbdrv", "K2.0"}, {"click", "rgb"}, {"wait", "WriteRGBDevice"}},
        Step{{"key", kMouseKey}, {"dpi", "1"}, {"click", "readdpi"}, {"wait", "ReadDevicesDpiVal"}},
        Step{{"lines", "7"}, {"click", "setlines"}, {"wait", "ModifyMouseScrollLines"}},
        Step{{"speed", "4"}, {"click", "setspeed"}, {"wait", "ModifyWindowAcceleratedSpeed"}},
        Step{{"click", "mouseconf"}, {"wait", "GetWindowsMouseConfig"}},
        Step{{"url", server.url("/files/demo.pkg")}, {"click", "download"}, {"wait", "DownloadFile"}},
        Step{{"click", "vrefresh"}, {"wait", "RefreshVirtualDrive"}},
        Step{{"fwurl", server.url("/files/fw.pkg")}, {"click", "firmware"}, {"wait", "event:onUpdateFirmware"},
             {"want", "updated"}, {"timeout", "90000"}},
    });

    start();
    ASSERT_TRUE(waitForOutput(QStringLiteral("Oxa demo done"), 150000)) << output.toStdString() << "\nlog:\n" << sandbox.log().toStdString();

    // The list holds both emulated devices, keyboard first.
    const QString list = step(1);
    EXPECT_TRUE(list.startsWith("ok: [")) << list.toStdString();
    EXPECT_LT(list.indexOf(kKeyboardKey), list.indexOf(kMouseKey));
    EXPECT_GT(list.indexOf(kKeyboardKey), 0);
    EXPECT_EQ(step(2), "ok: writeDevices success!");
    EXPECT_EQ(step(3), QStringLiteral(R"(ok: A#FF0000","ESC#FF0000)"));
    EXPECT_TRUE(step(4).startsWith("ok: {") && step(4).contains("DpiXVal")) << step(4).toStdString();
    EXPECT_EQ(step(5), "ok: ModifyMouseScrollLines success");
    EXPECT_EQ(step(6), "ok: ModifyWindowAcceleratedSpeed success");
    const QString config = step(7);
    EXPECT_TRUE(config.contains("defaultScrollLinesY:7") && config.contains("defaultMouseSpeed:5")) << config.toStdString();
    EXPECT_EQ(step(8), "ok: " + appDir + "/downloads/demo.pkg");
    EXPECT_TRUE(QFile::exists(appDir + "/downloads/readme.txt"));
    EXPECT_FALSE(step(9).isEmpty());
    EXPECT_EQ(step(10), "ok: updated") << output.toStdString();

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
        trace.write(output);
    ::kill(pid_t(client->processId()), SIGTERM);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);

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

} // namespace
