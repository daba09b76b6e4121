// Process entry of the client.
#include "core/application.h"
#include "core/appglobals.h"
#include "engine/enginesettings.h"
#include "update/updatecheck.h"
#include "update/updatedlg.h"

#include <QByteArray>

namespace {

// Test builds only: a real crash once the crash handler is in place.
bool crashRequestedForTest()
{
    return qEnvironmentVariableIsSet("OXA_TEST") && qgetenv("OXA_TEST_CRASH") == "1";
}

void crashForTest()
{
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The engine starts its helper processes on its own; this process is
    // always the client itself.
    int exitCode = engine::executeSubProcess(argc, argv);
    if (exitCode >= 0)
        return exitCode;

    const EngineSettings settings = engine::defaultSettings();
    engine::prepare(settings);

    {
        Application app(argc, argv);
        engine::start(settings);
        if (!appQuitting()) {
            app.startSingleInstance();
            if (crashRequestedForTest())
                crashForTest();
            exitCode = app.exec();
        }
        // Windows and their pages go before the profile, the profile before
        // the Qt application.
        app.shutdown();
        engine::shutdown();
    }
    // A prepared silent upgrade hands over to the updater last; nothing waits for it.
    if (runUpdaterAtExit())
        runUpdaterExe();
    return exitCode;
}
