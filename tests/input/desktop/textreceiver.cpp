// A program of its own that text is typed into: a text field in a window at
// the position given ("x y"). Once its window is active it prints "ready"
// with the window's id, then the whole text (UTF-8, in hex) whenever it
// changes, or with "lengths" among the further arguments only its length.
// With "busy=MS" it stops reading anything for that long after the first
// character, as a program at work does.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int x = argc > 2 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const int y = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    bool lengths = false;
    int busyMs = 0;
    for (int i = 3; i < argc; ++i) {
        const QByteArray option(argv[i]);
        if (option == "lengths")
            lengths = true;
        else if (option.startsWith("busy="))
            busyMs = option.mid(5).toInt();
    }
    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("receiver"));
    edit.setGeometry(x, y, 400, 300);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        if (lengths)
            std::printf("length %d\n", edit.toPlainText().size());
        else
            std::printf("text %s\n", edit.toPlainText().toUtf8().toHex().constData());
        std::fflush(stdout);
        if (busyMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
            busyMs = 0;
        }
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
