// How the update dialog looks with the application's style sheet: its two
// buttons show their text clear of the mark drawn on their artwork.
#include "../../support/artifacts.h"
#include "update/updatedlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The pixels in which two pictures of the same size differ.
QRect changedArea(const QImage &a, const QImage &b, QList<QPoint> *points)
{
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                area |= QRect(x, y, 1, 1);
                points->append(QPoint(x, y));
            }
    return area;
}

// The light mark drawn on a button's artwork.
QRect markArea(const QImage &art)
{
    QRect area;
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x)
            if (qAlpha(art.pixel(x, y)) > 200 && qGray(art.pixel(x, y)) > 200)
                area |= QRect(x, y, 1, 1);
    return area;
}

TEST(UpdateDialogLook, ButtonTextStaysClearOfTheMark)
{
    QFile qss(QStringLiteral(":/qss/qssmain"));
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    updateDlg dlg;
    dlg.show();
    QApplication::processEvents();
    dlg.grab().save(artifactPath(QStringLiteral("update_dialog.png")));

    for (const char *name : {"cancelButton", "uninstallButton"}) {
        auto *button = dlg.findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        const QImage withText = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString text = button->text();
        button->setText(QString());
        const QImage face = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        button->setText(text);

        // The whole artwork shows: the button is as large as its image.
        const QImage art = QImage(name == QByteArray("cancelButton") ? QStringLiteral(":/image/cancel_n")
                                                                     : QStringLiteral(":/image/uninstall_n"))
                               .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(button->size(), art.size()) << name;

        QList<QPoint> textPixels;
        const QRect textArea = changedArea(withText, face, &textPixels);
        const QRect mark = markArea(art);
        ASSERT_FALSE(textArea.isEmpty()) << name << ": no text drawn";
        ASSERT_FALSE(mark.isEmpty()) << name << ": no mark on the artwork";
        EXPECT_FALSE(textArea.intersects(mark.adjusted(-1, -1, 1, 1)))
            << name << ": text " << textArea.x() << "+" << textArea.width() << " over the mark " << mark.x() << "+"
            << mark.width();
        EXPECT_TRUE(QRect(QPoint(0, 0), button->size()).adjusted(2, 2, -2, -2).contains(textArea)) << name;
    }
}

} // namespace
