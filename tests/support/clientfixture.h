/*
 * Gives each test a fresh application folder and environment, from which the test launches the
 * client with start() and follows its text with waitForOutput(). Text reaches output through the
 * process's readyRead signal, so it only grows while events are processed, which the wait does.
 * TearDown() ends a client that is still running.
 */
#pragma once
// A test that runs the real client from a private copy of the application
// folder in a sandbox of its own, collecting what it prints.
#include "artifacts.h"
#include "clientprocess.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class ClientRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X display";
        appDir = sandbox.root() + QStringLiteral("/app");
        ASSERT_TRUE(makeAppFolder(appDir));
        // The pages report on the console what they show.
        sandbox.setEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.info=true"));
        sandbox.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    void TearDown() override
    {
        // client is null when the test never called start(), for instance after a failed SetUp().
        if (client && client->state() != QProcess::NotRunning) {
            client->kill();
            client->waitForFinished(5000);
        }
    }

    void start()
    {
        client = std::make_unique<QProcess>();
        client->setProcessEnvironment(sandbox.environment());
        client->setWorkingDirectory(sandbox.cwd());
        // Standard error joins standard output, so output holds both.
        client->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(client.get(), &QProcess::readyRead, [this] { output += client->readAll(); });
        client->start(appDir + QStringLiteral("/oxaclient"), QStringList());
        ASSERT_TRUE(client->waitForStarted(10000));
    }

    bool waitForOutput(const QString &text, int timeoutMs = 60000)
    {
        // An exited client ends the wait early, since no more text will come. The second check
        // then decides the result, so an early exit alone never counts as success.
        return QTest::qWaitFor([&] {
            if (client->state() == QProcess::NotRunning)
                return true;
            return output.contains(text.toUtf8());
        }, timeoutMs) && output.contains(text.toUtf8());
    }

    static QString shotPath(const QString &name) { return artifactPath(name); }

    ClientSandbox sandbox;
    QString appDir;
    std::unique_ptr<QProcess> client;
    QByteArray output;
};
