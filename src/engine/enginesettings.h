#pragma once
// Start-up and shut-down of the embedded browser engine. The settings are
// fixed by the program; they become the one browser profile that every page
// of the client uses.
#include <QByteArray>
#include <QRgb>
#include <QString>

class QWebEngineProfile;
class QWebEngineUrlScheme;

struct EngineSettings
{
    // The engine runs without its sandbox, and why; off only where it cannot
    // run with one.
    bool noSandbox = true;
    QString noSandboxReason;
    // Folder of the engine's cache and stored data; per user, private.
    QString cachePath;
    // Session cookies are kept on disk like persistent ones.
    bool persistSessionCookies = true;
    QString userAgent = QStringLiteral("TarvekCloudEngine-Oxa-En");
    QString logFile = QStringLiteral("app.log");
    // Shown before a page paints (opaque).
    QRgb backgroundColor = 0xFF222529;
};

namespace engine {

// The program's settings: cachePath is the private temporary folder + "/Oxa"
// (empty when that folder cannot be made safe); the sandbox stays on unless
// the process runs as root, cannot make user namespaces, or the user switched
// it off with QTWEBENGINE_DISABLE_SANDBOX. Call before any thread is started.
EngineSettings defaultSettings();

// The engine's own processes are started by the engine; this executable is
// never one of them, so the answer is always -1 ("not a sub-process").
int executeSubProcess(int argc, char **argv);

// Before the application object exists: sandbox switch (logged when off),
// log file, and the attributes the engine needs.
void prepare(const EngineSettings &settings);

// Custom schemes must be known before the application object exists; false
// (and nothing registered) once it does.
bool registerCustomScheme(const QWebEngineUrlScheme &scheme);

// After the application object exists: builds the profile. A second call
// returns the profile made by the first.
QWebEngineProfile *start(const EngineSettings &settings);

// The profile made by start(); null before it and after shutdown().
QWebEngineProfile *profile();

// The settings start() was given.
EngineSettings settings();

// Destroys the profile and waits (briefly, bounded) until its stores on disk
// are closed. Call while the application object still lives and after every
// page of the profile is gone.
void shutdown();

} // namespace engine
