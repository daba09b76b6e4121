/*
 * Finds a page in the engine's HTTP list, upgrades a TCP connection to a WebSocket and exchanges
 * JSON messages over it. After connect(), evaluate() and addScript() go through call(), which
 * sends a numbered request and reads messages until the answer with that number arrives.
 * readMessage() assembles a message from frames whose bytes readBytes() takes out of m_buffer;
 * bytes that arrived early stay there for the next read.
 */
#include "devtoolspage.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

namespace {

QByteArray httpGet(quint16 port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return QByteArray();
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The server keeps the connection: the reply ends where its length says.
    QByteArray reply;
    // Both stay -1 until known: the position of the blank line ending the header, and the
    // announced body length.
    int body = -1;
    qint64 length = -1;
    while (socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
        if (body < 0 && (body = reply.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray &line : reply.left(body).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's own bytes: with the header ending at 100 and a length of 50,
        // the reply is complete at 154 bytes. Without a length, reading goes on until the
        // connection closes or five seconds bring nothing.
        if (body >= 0 && length >= 0 && reply.size() - body - 4 >= length)
            break;
    }
    return body < 0 ? QByteArray() : reply.mid(body + 4);
}

} // namespace

QList<QJsonObject> DevToolsPage::pages(quint16 port)
{
    QList<QJsonObject> out;
    // A failed request gives empty bytes, which parse to an empty array, so the result is simply
    // no pages and connect() tries again.
    for (const QJsonValue &v : QJsonDocument::fromJson(httpGet(port, "/json/list")).array()) {
        const QJsonObject page = v.toObject();
        if (page.value(QStringLiteral("type")).toString() == QLatin1String("page"))
            out.append(page);
    }
    return out;
}

bool DevToolsPage::connect(quint16 port, const QString &urlPart, int timeoutMs)
{
    // The deadline limits only the search for the page; connecting and the upgrade have waits of
    // their own.
    QDeadlineTimer deadline(timeoutMs);
    QString target;
    while (target.isEmpty() && !deadline.hasExpired()) {
        for (const QJsonObject &page : pages(port)) {
            if (page.value(QStringLiteral("url")).toString().contains(urlPart)) {
                target = page.value(QStringLiteral("webSocketDebuggerUrl")).toString();
                m_url = page.value(QStringLiteral("url")).toString();
                break;
            }
        }
        if (target.isEmpty())
            QThread::msleep(100);
    }
    if (target.isEmpty())
        return false;

    m_socket = std::make_unique<QTcpSocket>();
    // Bytes left from an earlier connection would otherwise be taken for this one's reply.
    m_buffer.clear();
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!m_socket->waitForConnected(5000))
        return false;
    const QByteArray key = QByteArray::number(QRandomGenerator::global()->generate64()).toBase64();
    m_socket->write("GET " + QUrl(target).path().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                    + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (!m_buffer.contains("\r\n\r\n")) {
        if (!m_socket->waitForReadyRead(5000))
            return false;
        m_buffer += m_socket->readAll();
    }
    // Only the HTTP header is removed, because bytes after it already belong to the first frames.
    const int end = m_buffer.indexOf("\r\n\r\n") + 4;
    const bool upgraded = m_buffer.startsWith("HTTP/1.1 101");
    m_buffer.remove(0, end);
    return upgraded;
}

bool DevToolsPage::send(const QByteArray &text)
{
    if (!isConnected())
        return false;
    QByteArray frame;
    frame.append(char(0x81)); // final text frame
    const quint64 n = quint64(text.size());
    // The top bit marks the frame as masked, the rest gives the length. 100 bytes give 0xE4; 300
    // give 0xFE, then 0x01 0x2C; from 65536 on, 0xFF is followed by eight bytes, highest first.
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8)).append(char(n & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((n >> (8 * i)) & 0xff));
    }
    // WebSocket clients must mask what they send. The four key bytes precede the payload, so the
    // receiver can undo the XOR.
    const quint32 mask = QRandomGenerator::global()->generate();
    const char m[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(m, 4);
    QByteArray payload = text;
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ m[i % 4]);
    frame.append(payload);
    m_socket->write(frame);
    // waitForBytesWritten() also returns false when nothing is left to write, so an empty write
    // buffer counts as sent.
    return m_socket->waitForBytesWritten(10000) || m_socket->bytesToWrite() == 0;
}

bool DevToolsPage::readBytes(QByteArray *out, qint64 count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Bytes already buffered are handed out even after the connection closed or the time ran out.
    // On failure nothing is taken from the buffer.
    while (m_buffer.size() < count) {
        if (!isConnected() || deadline.hasExpired())
            return false;
        // Waits of at most 200 ms let the loop check the connection and the deadline again.
        if (m_socket->waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200)))))
            m_buffer += m_socket->readAll();
    }
    *out = m_buffer.left(int(count));
    m_buffer.remove(0, int(count));
    return true;
}

bool DevToolsPage::readMessage(QByteArray *message, int timeoutMs)
{
    message->clear();
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QByteArray head;
        if (!readBytes(&head, 2, int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        const bool fin = head[0] & 0x80;
        const int opcode = head[0] & 0x0f;
        // Up to 125 this is the length itself; 126 and 127 announce two or eight length bytes. For
        // 126 followed by 0x01 0x2C the loop below computes (1 << 8) | 44 = 300.
        quint64 n = quint8(head[1]) & 0x7f;
        QByteArray ext;
        if (n == 126 || n == 127) {
            if (!readBytes(&ext, n == 126 ? 2 : 8, int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
            n = 0;
            for (char c : ext)
                n = (n << 8) | quint8(c);
        }
        // The payload is read before the opcode is looked at, so that a skipped frame leaves the
        // buffer at the start of the next one.
        QByteArray payload;
        if (n && !readBytes(&payload, qint64(n), int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        if (opcode == 0x8)
            return false; // closed
        // Control frames may come between the fragments of a message, so what was collected so far
        // is kept.
        if (opcode == 0x9 || opcode == 0xA)
            continue;     // ping, pong
        message->append(payload);
        if (fin)
            return true;
    }
}

QJsonObject DevToolsPage::call(const QString &method, const QJsonObject &params, int timeoutMs)
{
    const int id = m_nextId++;
    const QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    if (!send(QJsonDocument(request).toJson(QJsonDocument::Compact)))
        return QJsonObject();
    QDeadlineTimer deadline(timeoutMs);
    QByteArray message;
    // Events carry no id and read as 0, which never matches because ids start at 1. They are
    // dropped, as are late answers to calls that timed out.
    while (readMessage(&message, int(qMax<qint64>(1, deadline.remainingTime())))) {
        const QJsonObject reply = QJsonDocument::fromJson(message).object();
        if (reply.value(QStringLiteral("id")).toInt() == id)
            return reply.value(QStringLiteral("result")).toObject();
    }
    return QJsonObject();
}

QJsonValue DevToolsPage::evaluate(const QString &script, int timeoutMs)
{
    // returnByValue asks for the value itself as JSON instead of a reference to an object in the
    // page.
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), script},
                                     {QStringLiteral("awaitPromise"), true},
                                     {QStringLiteral("returnByValue"), true}},
                                    timeoutMs);
    if (result.contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    // Missing members yield undefined all along this chain, so a failed call and a script without
    // a value look the same to the caller.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

void DevToolsPage::addScript(const QString &script)
{
    // Registration reaches only documents created later, hence the separate evaluate() for the one
    // already loaded.
    call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{QStringLiteral("source"), script}});
    evaluate(script);
}
