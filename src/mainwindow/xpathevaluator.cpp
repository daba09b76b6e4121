/*
 * Feeds queued queries one at a time to a child process as size-prefixed bytes and pieces its
 * answers together from standard output. A query goes from evaluate through startNext to
 * readAnswer, or to giveUp when the deadline passes or the worker fails; finish then calls its
 * callback and schedules the next. An answered query leaves the worker running for the next one, a
 * given-up query ends it.
 */
#include "xpathevaluator.h"

#include "core/applog.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstring>

namespace {

QString g_program;

QByteArray sized(const QByteArray &bytes)
{
    // The size goes in host byte order, as the worker reads it: 3 bytes of text become 7.
    const quint32 size = quint32(bytes.size());
    QByteArray out(reinterpret_cast<const char *>(&size), sizeof size);
    return out + bytes;
}

} // namespace

XPathEvaluator::XPathEvaluator(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { giveUp(Failure::TimedOut); });
}

XPathEvaluator::~XPathEvaluator()
{
    endWorker();
}

QString XPathEvaluator::program()
{
    return g_program.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/oxaxpath") : g_program;
}

void XPathEvaluator::setProgram(const QString &path)
{
    g_program = path;
}

void XPathEvaluator::evaluate(const QString &xml, const QByteArray &xpath, Done done)
{
    // Two bytes per UTF-16 unit: 10 characters of XML and a 5-byte XPath count as 25. startNext
    // must subtract the same sum, or the total drifts.
    const qint64 bytes = qint64(xml.size()) * 2 + xpath.size();
    if (m_waiting.size() >= maxWaiting || m_waitingBytes + bytes > maxWaitingBytes) {
        Result busy;
        busy.failure = Failure::Busy;
        done(busy);
        return;
    }
    // The text is shared with the cache; it is turned into bytes only when
    // its turn comes.
    m_waiting.enqueue({xml, xpath, std::move(done)});
    m_waitingBytes += bytes;
    startNext();
}

void XPathEvaluator::startWorker()
{
    endWorker();
    auto *worker = new QProcess(this);
    worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(worker, &QProcess::readyReadStandardOutput, this, &XPathEvaluator::readAnswer);
    connect(worker, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &XPathEvaluator::workerEnded);
    connect(worker, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A worker that never started emits no finished signal, so its failure is taken from here.
        if (error == QProcess::FailedToStart || error == QProcess::WriteError)
            workerEnded();
    });
    // Set before start(), so that a failure reported from within it finds the worker to log and
    // end.
    m_worker = worker;
    worker->start(program(), {QString::number(QCoreApplication::applicationPid())});
}

void XPathEvaluator::startNext()
{
    if (m_running || m_waiting.isEmpty())
        return;
    m_current = m_waiting.dequeue();
    m_waitingBytes -= qint64(m_current.xml.size()) * 2 + m_current.xpath.size();
    // Set before the worker starts, as workerEnded passes over a failure while no query runs.
    m_running = true;
    m_answer.clear();
    if (!m_worker || m_worker->state() == QProcess::NotRunning)
        startWorker();
    // A worker that could not start has already failed the query.
    if (!m_running || !m_worker)
        return;
    m_worker->write(sized(m_current.xml.toUtf8()) + sized(m_current.xpath));
    // The limit also covers the worker's start and the transfer of the query, not just its
    // evaluation.
    m_deadline.start(timeLimitMs);
}

void XPathEvaluator::readAnswer()
{
    if (!m_worker)
        return;
    m_answer += m_worker->readAllStandardOutput();
    if (!m_running) {
        m_answer.clear();
        return;
    }
    // One outcome byte and four size bytes: an answer of 3 bytes is complete at 8. Output may come
    // in pieces, so a shorter buffer is kept until more arrives.
    constexpr int header = 1 + int(sizeof(quint32));
    if (m_answer.size() < header)
        return;
    quint32 size = 0;
    std::memcpy(&size, m_answer.constData() + 1, sizeof size);
    // The bound also keeps the size within an int for the sums below.
    if (size > xmlquery::maxText + 4096) {
        // Not an answer of the worker's: it is ended.
        giveUp(Failure::WorkerFailed);
        return;
    }
    if (m_answer.size() < header + int(size))
        return;
    Result result;
    result.outcome = static_cast<xmlquery::Outcome>(quint8(m_answer.at(0)));
    result.text = QString::fromUtf8(m_answer.constData() + header, int(size));
    m_answer.clear();
    finish(result);
}

// A worker that ends between queries is not reported; startNext sees that it is not running and
// replaces it.
void XPathEvaluator::workerEnded()
{
    // Whatever it was doing cannot be answered any more.
    if (m_running)
        giveUp(Failure::WorkerFailed);
}

void XPathEvaluator::giveUp(Failure failure)
{
    if (!m_running)
        return;
    if (failure == Failure::TimedOut)
        APP_LOG(QStringLiteral("Application Error: an Xpath query ran past %1 ms and was given up").arg(timeLimitMs));
    else
        APP_LOG(QStringLiteral("Application Error: the Xpath worker failed (%1)")
                    .arg(m_worker ? m_worker->errorString() : QStringLiteral("no worker")));
    // Comes after the log, which still needs the worker's error text.
    endWorker();
    Result result;
    result.failure = failure;
    finish(result);
}

void XPathEvaluator::finish(const Result &result)
{
    m_deadline.stop();
    // The callback is taken out and the state reset before the call, because done may call
    // evaluate, which can make another query current before it returns.
    Done done = std::move(m_current.done);
    m_current = Query();
    m_running = false;
    if (done)
        done(result);
    // The next query starts from the event loop, never inside a worker's signal.
    QMetaObject::invokeMethod(this, &XPathEvaluator::startNext, Qt::QueuedConnection);
}

void XPathEvaluator::endWorker()
{
    QProcess *worker = m_worker.data();
    m_worker = nullptr;
    if (!worker)
        return;
    // Disconnected before the kill, so that its end is not taken for a failure of the query.
    worker->disconnect(this);
    if (worker->state() != QProcess::NotRunning) {
        worker->kill();
        // Killed, it ends at once; it is reaped here rather than left behind.
        worker->waitForFinished(1000);
    }
    // Not deleted directly, since this may run inside one of the worker's own signals.
    worker->deleteLater();
}
