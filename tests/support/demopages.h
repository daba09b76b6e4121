#pragma once
// The real client with its pages open to the test through the engine's
// remote debugging port, which only the test sets: the test presses the
// demo pages' own controls, as a user would, and reads what each brought.
#include "clientfixture.h"
#include "devtoolspage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>

class DemoPagesTest : public ClientRunTest
{
protected:
    void SetUp() override
    {
        ClientRunTest::SetUp();
        if (HasFatalFailure())
            return;
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        sandbox.setEnv(QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"), QStringLiteral("127.0.0.1:%1").arg(port));
    }

    // Starts the client with its output going into a file: the test blocks
    // on the debugging connection for long stretches, and a pipe nobody
    // reads would stop the client once full.
    void start()
    {
        output.clear();
        client = std::make_unique<QProcess>();
        client->setProcessEnvironment(sandbox.environment());
        client->setWorkingDirectory(sandbox.cwd());
        client->setProcessChannelMode(QProcess::MergedChannels);
        client->setStandardOutputFile(outputPath(), QIODevice::Append);
        client->start(appDir + QStringLiteral("/oxaclient"), QStringList());
        ASSERT_TRUE(client->waitForStarted(10000));
    }

    // Ends the client as a session does; true when it ended by itself, cleanly.
    bool stop()
    {
        if (!client || client->state() == QProcess::NotRunning)
            return false;
        client->terminate();
        return client->waitForFinished(30000) && client->exitStatus() == QProcess::NormalExit && client->exitCode() == 0;
    }

    // What every start of this test printed so far.
    QString readOutput()
    {
        QFile f(outputPath());
        output = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return QString::fromUtf8(output);
    }

    bool waitForOutput(const QString &text, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return readOutput().contains(text) || client->state() == QProcess::NotRunning; },
                               timeoutMs)
            && readOutput().contains(text);
    }

    static QString driver()
    {
        QFile f(QStringLiteral(OXA_SOURCE_DIR "/tests/support/pagesteps.js"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The page whose address holds urlPart, once its own script has run. The
    // engine lists a page under the address it is going to before the
    // document there replaced the one before: the document must be there.
    std::unique_ptr<DevToolsPage> page(const QString &urlPart, int timeoutMs = 60000)
    {
        auto p = std::make_unique<DevToolsPage>();
        if (!p->connect(port, urlPart, timeoutMs))
            return nullptr;
        const QString ready = QStringLiteral("location.href.indexOf(%1) >= 0 && !!window.oxa"
                                             " && typeof window.cefQuery === 'function'"
                                             " && document.readyState === 'complete'")
                                  .arg(jsText(urlPart));
        return QTest::qWaitFor([&] { return p->evaluate(ready).toBool(); }, timeoutMs) ? std::move(p) : nullptr;
    }

    // From the login page into the device centre.
    std::unique_ptr<DevToolsPage> enterDeviceCentre()
    {
        auto login = page(QStringLiteral("login.html"));
        if (!login)
            return nullptr;
        login->evaluate(QStringLiteral("document.getElementById('enter').click()"));
        return page(QStringLiteral("main.html"));
    }

    // One press of a control; see pagesteps.js for the result's form ("lost"
    // when the page went away meanwhile).
    struct Step
    {
        Step(const QMap<QString, QString> &fields_, const QString &click_, const QString &wait_,
             const QString &want_ = QString(), int timeoutMs_ = 20000)
            : fields(fields_), click(click_), wait(wait_), want(want_), timeoutMs(timeoutMs_)
        {
        }
        QMap<QString, QString> fields;
        QString click;
        QString wait;
        QString want; // null: any answer
        int timeoutMs;
    };
    static QString play(DevToolsPage &page, const Step &step)
    {
        QJsonObject fields;
        for (auto it = step.fields.cbegin(); it != step.fields.cend(); ++it)
            fields.insert(it.key(), it.value());
        // The driver goes with every step: it is in whatever document the page shows now.
        const QString script = driver() + QStringLiteral(";\n__oxaStep(%1, %2, %3, %4, %5)")
                                              .arg(QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)),
                                                   jsText(step.click), jsText(step.wait), jsText(step.want))
                                              .arg(step.timeoutMs);
        const QJsonValue result = page.evaluate(script, step.timeoutMs + 10000);
        if (result.isString())
            return result.toString();
        return QStringLiteral("lost, at '%1'").arg(page.evaluate(QStringLiteral("location.href")).toString());
    }

    // text as a JavaScript string literal; null as null.
    static QString jsText(const QString &text)
    {
        if (text.isNull())
            return QStringLiteral("null");
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }

    QString outputPath() const { return sandbox.root() + QStringLiteral("/client.out"); }

    quint16 port = 0;
};
