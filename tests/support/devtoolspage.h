#pragma once
// Talks to one page of the client through Chromium's remote debugging
// protocol (QTWEBENGINE_REMOTE_DEBUGGING): the test evaluates script in the
// page as the page itself would run it.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTcpSocket>

#include <memory>

class DevToolsPage
{
public:
    // The pages the engine offers on port: one object per page ("url",
    // "title", "webSocketDebuggerUrl", ...).
    static QList<QJsonObject> pages(quint16 port);

    // Connects to the first page whose address contains urlPart; false when
    // there is none within timeoutMs.
    bool connect(quint16 port, const QString &urlPart, int timeoutMs = 30000);
    bool isConnected() const { return m_socket && m_socket->state() == QTcpSocket::ConnectedState; }
    QString url() const { return m_url; }

    // Runs a protocol method and waits for its result ("result" member); an
    // empty object when the page went away or nothing came within timeoutMs.
    QJsonObject call(const QString &method, const QJsonObject &params, int timeoutMs = 30000);

    // Evaluates script (awaiting a promise it gives) and returns its value;
    // an undefined value on an exception, a timeout or a lost page.
    QJsonValue evaluate(const QString &script, int timeoutMs = 30000);

    // Script run in every new document of the page, and now.
    void addScript(const QString &script);

private:
    bool send(const QByteArray &text);
    bool readMessage(QByteArray *message, int timeoutMs);
    bool readBytes(QByteArray *out, qint64 count, int timeoutMs);

    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    QString m_url;
    int m_nextId = 1;
};
