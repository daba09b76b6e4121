// A client of the emulated device library for one step, in a process of its
// own: the tests start it to see what the library keeps across processes.
//   write <index> <hex>... [hold]  writes the keyboard's property (each value
//                               in turn); with "hold" it then stays until its
//                               input closes, else it exits
//   race <index> <hex>          reads the devices, prints "ready", and once a
//                               line comes on its input writes the keyboard's
//                               property and exits
//   read <index>                prints the keyboard's property as token text
//   churn <ms>                  writes without pause for that long, then exits
//   macros <address>            for each line N on its input writes the 200
//                               bytes of a macro place at address (hex) with
//                               bytes made of N and the address, saves the
//                               state file and prints the bytes (hex); exits
//                               when its input closes
//   exit-while-writing          exits while another thread keeps writing
#include "device/device_functions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

const QString kKeyboardKey = QStringLiteral("KB2101V105");

QString tokens(const QByteArray &hex)
{
    QStringList out;
    for (char c : QByteArray::fromHex(hex))
        out << QString::number(std::uint8_t(c), 16);
    return out.join(QLatin1Char(','));
}

constexpr int kMacroPlace = 200;

// Byte i of the macro a round writes at address (never 0, so that a lost
// write shows).
int macroByte(int address, int round, int i)
{
    return 1 + (address / 8 + round * 7 + i) % 255;
}

bool write(DeviceFunctions &f, int index, const QByteArray &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    return f.writePropertyHex(kKeyboardKey, index, bytes.size(), tokens(hex));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    DeviceFunctions f;
    const DeviceList devices = f.deviceList();
    DeviceFunctions::setDeviceMapProvider([devices] { return devices; });
    const QString mode = args.value(0);

    if (mode == QLatin1String("write")) {
        const bool hold = args.last() == QLatin1String("hold");
        for (const QString &value : args.mid(2, args.size() - 2 - (hold ? 1 : 0)))
            if (!write(f, args.value(1).toInt(), value.toLatin1()))
                return 2;
        if (hold) {
            std::puts("written");
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
        return 0;
    }
    if (mode == QLatin1String("race")) {
        std::puts("ready");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        return write(f, args.value(1).toInt(), args.value(2).toLatin1()) ? 0 : 2;
    }
    if (mode == QLatin1String("read")) {
        std::puts(f.readPropertyText(kKeyboardKey, args.value(1), QStringLiteral("3")).toLatin1().constData());
        return 0;
    }
    if (mode == QLatin1String("churn")) {
        QElapsedTimer t;
        t.start();
        for (int n = 0; t.elapsed() < args.value(1).toInt(); ++n)
            write(f, 60, QByteArray::number(n & 0xffff, 16).rightJustified(4, '0'));
        return 0;
    }
    if (mode == QLatin1String("macros")) {
        using FlushFn = int (*)();
        QLibrary library(devices_handler::libraryFolder() + QStringLiteral("/UsbInterface"));
        const auto flush = reinterpret_cast<FlushFn>(library.resolve("emu_flush"));
        const QString address = args.value(1);
        std::string line;
        while (flush && std::getline(std::cin, line)) {
            const int n = std::stoi(line);
            QStringList tokens;
            QByteArray bytes;
            for (int i = 0; i < kMacroPlace; ++i) {
                bytes.append(char(macroByte(address.toInt(nullptr, 16), n, i)));
                tokens << QString::number(quint8(bytes.back()), 16);
            }
            if (!f.writeAddressHex(kKeyboardKey, address, QString::number(kMacroPlace), tokens.join(QLatin1Char(',')))
                || !flush())
                return 2;
            std::printf("%s\n", bytes.toHex().constData());
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == QLatin1String("exit-while-writing")) {
        // The thread holds nothing of this program that exit could destroy:
        // only the library's own export and a path that is never freed.
        using WriteFn = int (*)(const char16_t *, const unsigned char *, unsigned char, int);
        QLibrary library(devices_handler::libraryFolder() + QStringLiteral("/UsbInterface"));
        const auto writeProperty = reinterpret_cast<WriteFn>(library.resolve("dcWriteProperty"));
        const QString path = devices.value(kKeyboardKey).value(QStringLiteral("DevicePath")).toString();
        const auto *wide = new std::u16string(reinterpret_cast<const char16_t *>(path.utf16()), size_t(path.size()));
        if (!writeProperty || wide->empty())
            return 2;
        static std::atomic<bool> started{false};
        std::thread([writeProperty, wide] {
            for (unsigned char n = 0;; ++n) {
                const unsigned char block[2048] = {n};
                writeProperty(wide->c_str(), block, 61, 1);
                started = true;
            }
        }).detach();
        while (!started)
            std::this_thread::yield();
        return 0;
    }
    return 1;
}
