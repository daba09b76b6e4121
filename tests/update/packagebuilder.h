#pragma once
// Builds package files with scripts/mkpackage.py for the download tests and
// benchmarks.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The package bytes for entries (name -> data); with padTo, filler bytes
// behind the compressed data make the file exactly that long (the digest
// still matches). Empty on failure.
inline QByteArray buildPackage(const QMap<QString, QByteArray> &entries, int padTo = 0)
{
    QTemporaryDir dir;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString path = dir.path() + QStringLiteral("/in/") + it.key();
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QByteArray();
        f.write(it.value());
    }
    const QString out = dir.path() + QStringLiteral("/out.dat");
    const QString script = QStringLiteral(
        "import sys, hashlib\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import mkpackage\n"
        "data = bytearray(mkpackage.build_package(mkpackage.folder_entries(sys.argv[2]), preset=0))\n"
        "pad = int(sys.argv[4])\n"
        "if pad:\n"
        "    assert len(data) <= pad\n"
        "    data += bytes(pad - len(data))\n"
        "    data[128:148] = hashlib.sha1(bytes(data[148:])).digest()\n"
        "open(sys.argv[3], 'wb').write(bytes(data))\n");
    QProcess python;
    python.start(QStringLiteral(OXA_PYTHON),
                 {QStringLiteral("-c"), script, QStringLiteral(OXA_SOURCE_DIR "/scripts"), dir.path() + QStringLiteral("/in"), out,
                  QString::number(padTo)});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes that do not compress, the same for the same seed.
inline QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = seed | 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}
