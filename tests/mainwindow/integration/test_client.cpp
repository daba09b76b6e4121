// The client as a user starts it: the demo pages unpacked from skn.dat, the
// main window showing the start page, and a first page command answered.
#include "../../support/clientfixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kStartTimeoutMs = 60000;

// What the start page shows, counted on a screenshot by the page's colours.
struct PageOnScreen
{
    int button = 0;    // the blue "Open the device centre" button
    int titleBar = 0;  // the page's own title bar
    int answerText = 0; // green lines of the page log: answered commands
    bool shows() const { return button > 1500 && titleBar > 5000; }
};

bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return qAbs(qRed(pixel) - qRed(colour)) <= tolerance && qAbs(qGreen(pixel) - qGreen(colour)) <= tolerance
        && qAbs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

PageOnScreen countPage(const QImage &image)
{
    PageOnScreen seen;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (near(line[x], qRgb(0x3b, 0x82, 0xc4), 6))
                ++seen.button;
            else if (near(line[x], qRgb(0x2f, 0x34, 0x3a), 2))
                ++seen.titleBar;
            else if (qGreen(line[x]) > 150 && qGreen(line[x]) > qRed(line[x]) + 40 && qGreen(line[x]) > qBlue(line[x]) + 40)
                ++seen.answerText;
        }
    }
    return seen;
}

using ClientTest = ClientRunTest;

TEST_F(ClientTest, StartsOnTheDemoPagesAnswersTheFirstCommandAndEndsCleanly)
{
    start();
    ASSERT_TRUE(waitForOutput(QStringLiteral("Oxa page status: Native side ready."), kStartTimeoutMs))
        << output.toStdString() << "\nlog:\n" << sandbox.log().toStdString();

    // Unpacked into the private folder, served from its template folder.
    EXPECT_TRUE(QFile::exists(sandbox.root() + QStringLiteral("/cache/oxaclient/template/OXA/login.html")));
    EXPECT_TRUE(output.contains("funcname====GetLocalConf"));
    const QString log = sandbox.log();
    EXPECT_TRUE(log.contains(QStringLiteral("this is the only instance of Pellomy, starting server and app..")));
    EXPECT_TRUE(log.contains(QStringLiteral("mainwindow show!")));

    // The screen follows the page's own frames with a delay: screenshots are
    // taken until the page shows, within a bound.
    const QString shot = shotPath(QStringLiteral("mainwindow_client_start.png"));
    PageOnScreen seen;
    const bool shown = QTest::qWaitFor([&] {
        QFile::remove(shot);
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}) != 0)
            return false;
        seen = countPage(QImage(shot));
        return seen.shows();
    }, 20000);
    EXPECT_TRUE(shown) << "screenshot " << shot.toStdString() << ": button " << seen.button << ", title bar "
                       << seen.titleBar;
    // The page's log stays folded away until asked for.
    EXPECT_EQ(seen.answerText, 0) << "screenshot " << shot.toStdString();

    // Ending the session ends the program through its quit path: windows and
    // pages go before the engine's profile.
    ::kill(pid_t(client->processId()), SIGTERM);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client->exitCode(), 0);
    output += client->readAll();
    EXPECT_FALSE(output.contains("still not deleted")) << output.toStdString();
}

} // namespace
