// A program of its own that text is typed into: a text field in a window at
// the position given ("x y"). Once its window is active it prints "ready"
// with the window's id, then the whole text (UTF-8, in hex) whenever it
// changes, or with "lengths" as a third argument only its length.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int x = argc > 2 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const int y = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    const bool lengths = argc > 3 && QByteArray(argv[3]) == "lengths";
    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("receiver"));
    edit.setGeometry(x, y, 400, 300);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        if (lengths)
            std::printf("length %d\n", edit.toPlainText().size());
        else
            std::printf("text %s\n", edit.toPlainText().toUtf8().toHex().constData());
        std::fflush(stdout);
    });
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!edit.isActiveWindow())
            return;
        ready.stop();
        std::printf("ready %lu\n", static_cast<unsigned long>(edit.winId()));
        std::fflush(stdout);
    });
    ready.start(20);
    return app.exec();
}
