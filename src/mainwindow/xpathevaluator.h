#pragma once
// Runs the pages' XPath queries in the XPath worker program, one at a time
// and each within a time limit. A query past its limit is given up and the
// worker ended with it, so no query holds the GUI thread or a processor for
// longer than the limit; the next query starts a fresh worker.
#include "mainwindow/xmlquery.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

class QProcess;

class XPathEvaluator : public QObject
{
    Q_OBJECT
public:
    enum class Failure { None, TimedOut, Busy, WorkerFailed };
    struct Result
    {
        Failure failure = Failure::None;
        xmlquery::Outcome outcome = xmlquery::Outcome::NotXml; // when failure is None
        QString text;
    };
    using Done = std::function<void(const Result &)>;

    static constexpr int timeLimitMs = 5000;
    // Queries that may wait behind the running one, and the text they hold.
    static constexpr int maxWaiting = 64;
    static constexpr qint64 maxWaitingBytes = 64 * 1024 * 1024;

    explicit XPathEvaluator(QObject *parent = nullptr);
    // Ends the worker; queries still waiting are not answered.
    ~XPathEvaluator() override;

    // Queues the query; done is called once, on this object's thread. A
    // query that cannot wait any more is done at once, as Busy.
    void evaluate(const QString &xml, const QByteArray &xpath, Done done);

    // The worker program: next to the running program unless set.
    static QString program();
    static void setProgram(const QString &path);

private:
    struct Query
    {
        QString xml;
        QByteArray xpath;
        Done done;
    };

    void startNext();
    void startWorker();
    void readAnswer();
    void workerEnded();
    void giveUp(Failure failure);
    void finish(const Result &result);
    void endWorker();

    QQueue<Query> m_waiting;
    qint64 m_waitingBytes = 0;
    Query m_current;
    bool m_running = false;
    QPointer<QProcess> m_worker;
    QByteArray m_answer;
    QTimer m_deadline;
};
