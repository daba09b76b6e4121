#pragma once
// Starts tests/fixtures/update/loopback_server.py on a free port of 127.0.0.1
// for one test and stops it at the end.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

class LoopbackServer
{
public:
    LoopbackServer()
    {
        m_process.setProgram(QStringLiteral(OXA_PYTHON));
        m_process.setArguments({QStringLiteral(OXA_FIXTURES "/update/loopback_server.py"), m_root.path()});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (m_process.waitForStarted(10000)) {
            while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
            }
            m_port = m_process.readLine().trimmed().toInt();
        }
    }
    ~LoopbackServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool ok() const { return m_port > 0; }
    QString root() const { return m_root.path(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    void putFile(const QString &name, const QByteArray &data) const
    {
        QFile f(m_root.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    void removeFile(const QString &name) const { QFile::remove(m_root.path() + QLatin1Char('/') + name); }

    // One object per request, in arrival order.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        QFile f(m_root.path() + QStringLiteral("/requests.log"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        }
        return out;
    }

    // The requests as their senders made them. The network layer sends a
    // request once more by itself when the server closed the connection
    // before the layer had taken the answer in (a loaded machine): a request
    // that repeats the one before it (same method, path and range) counts once.
    QList<QJsonObject> asks() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests()) {
            const auto same = [&r](const QJsonObject &o) {
                for (const char *key : {"method", "path", "range"})
                    if (o.value(QLatin1String(key)) != r.value(QLatin1String(key)))
                        return false;
                return true;
            };
            if (out.isEmpty() || !same(out.last()))
                out << r;
        }
        return out;
    }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
};
