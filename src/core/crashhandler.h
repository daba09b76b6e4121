#pragma once
// Crash dumps: on a crash of the client process a minidump "<uuid>.dmp" is
// written into the dump folder and the crash reporter is started with the
// dump's path as its one argument.
#include <QByteArray>
#include <QString>

#include <memory>

namespace google_breakpad {
class MinidumpDescriptor;
}

class CrashHandler
{
public:
    static CrashHandler *instance();

    // init(dumpFolder), then setReporter("CrashReporter").
    void setup(const QString &dumpFolder);
    // Installs the exception handler once; later calls do nothing.
    void init(const QString &dumpFolder);
    // A relative name is taken in the application folder only.
    void setReporter(const QString &name);

    bool isInstalled() const;
    QByteArray reporterPath() const;

    static bool onMinidumpWritten(const google_breakpad::MinidumpDescriptor &descriptor,
                                  void *context, bool succeeded);

    ~CrashHandler();

private:
    CrashHandler();
    struct Private;
    std::unique_ptr<Private> d;
};

// Starts program with arg as its one argument, without waiting for it. Only
// async-signal-safe calls: usable from the crash callback. On failure writes
// "CreateProcess failed (<errno>).\n" to standard error.
void launchCrashReporter(const char *program, const char *arg);
