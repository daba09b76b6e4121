#pragma once
// What tests/support/fdprobe.cpp recorded when the client started it in a
// program's place.
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QTest>

struct ProbeReport
{
    QStringList arguments;
    QList<int> descriptors;
};

// Puts the probe at path, ready to run.
inline bool installProbe(const QString &path)
{
    QFile::remove(path);
    return QFile::copy(QStringLiteral(OXA_FD_PROBE), path)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Waits for the report of the probe installed at path; false when it never came.
inline bool waitForProbe(const QString &path, ProbeReport *report, int timeoutMs = 30000)
{
    const QString fds = path + QStringLiteral(".fds");
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(fds); }, timeoutMs))
        return false;
    QFile args(path + QStringLiteral(".args"));
    QFile list(fds);
    if (!args.open(QIODevice::ReadOnly) || !list.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> parts = args.readAll().split('\0');
    parts.removeLast(); // after the last terminator
    for (const QByteArray &a : parts)
        report->arguments << QString::fromUtf8(a);
    for (const QByteArray &line : list.readAll().split('\n')) {
        if (!line.isEmpty())
            report->descriptors << line.toInt();
    }
    return true;
}

// The descriptors above the standard three.
inline QList<int> inherited(const ProbeReport &report)
{
    QList<int> out;
    for (int fd : report.descriptors) {
        if (fd > 2)
            out << fd;
    }
    return out;
}
