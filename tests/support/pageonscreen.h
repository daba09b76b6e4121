#pragma once
// Whether the demo start page is on the screen, counted on a screenshot of
// the display by the page's colours.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QTest>

struct PageOnScreen
{
    int button = 0;     // the blue "Open the device centre" button
    int titleBar = 0;   // the page's own title bar
    int answerText = 0; // green lines of the page log: answered commands
    bool shows() const { return button > 1500 && titleBar > 5000; }
};

inline bool nearColour(QRgb pixel, QRgb colour, int tolerance)
{
    return qAbs(qRed(pixel) - qRed(colour)) <= tolerance && qAbs(qGreen(pixel) - qGreen(colour)) <= tolerance
        && qAbs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

inline PageOnScreen countPage(const QImage &image)
{
    PageOnScreen seen;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (nearColour(line[x], qRgb(0x3b, 0x82, 0xc4), 6))
                ++seen.button;
            else if (nearColour(line[x], qRgb(0x2f, 0x34, 0x3a), 2))
                ++seen.titleBar;
            else if (qGreen(line[x]) > 150 && qGreen(line[x]) > qRed(line[x]) + 40 && qGreen(line[x]) > qBlue(line[x]) + 40)
                ++seen.answerText;
        }
    }
    return seen;
}

// The screen follows the page's own frames with a delay: screenshots into
// shot are taken until the page shows, within timeoutMs; the last one's count.
inline PageOnScreen waitForPageOnScreen(const QString &shot, int timeoutMs = 20000)
{
    PageOnScreen seen;
    (void)QTest::qWaitFor([&] {
        QFile::remove(shot);
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}) != 0)
            return false;
        seen = countPage(QImage(shot));
        return seen.shows();
    }, timeoutMs);
    return seen;
}
