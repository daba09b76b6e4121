// Process entry of the client.
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "app/application.h"
#include "app/compositing.h"
#include "app/pluginpaths.h"
#include "core/appglobals.h"
#include "core/applog.h"
#include "engine/commandline.h"
#include "engine/enginesettings.h"
#include "engine/webengine.h"
#include "update/updatecheck.h"
#include "update/updatedlg.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>

#include <memory>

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
    keepProgramFolderOffPluginPaths();
    engine::setGlobalCommandLine(argc, argv);
    auto clientApp = std::make_shared<ClientApp>();

    // The engine starts its helper processes on its own; this process is
    // always the client itself.
    int exitCode = engine::executeSubProcess(argc, argv);
    if (exitCode >= 0)
        return exitCode;

    const EngineSettings settings = engine::defaultSettings();
    engine::prepare(settings);
    chooseSoftwareCompositing();
    // Schemes and the engine's switches must be in place before the Qt
    // application exists; nothing may replace the engine's flags afterwards.
    ClientApp::registerSchemes();
    clientApp->startEngine();
    globalClientHandler = std::make_shared<ClientHandler>();

    {
        Application app(argc, argv);
        if (!programFolderOffPluginPaths())
            APP_LOG(QStringLiteral("Application Error: the program's folder was among the plug-in paths, taken off"));
        engine::setDefaultProfile(engine::start(settings));
        engine::setPageBackgroundColor(QColor::fromRgba(settings.backgroundColor));
        // The scheme handler goes into the profile, so it comes after it.
        globalClientHandler->RegisterSchemeHandler(QStringLiteral("PelLoMy"), QStringLiteral("settings"));
        clientApp->OnContextInitialized();

        if (!appQuitting()) {
            app.startSingleInstance();
            if (crashRequestedForTest())
                crashForTest();
            exitCode = app.exec();
        }
        // Windows and their pages go before the profile, the profile before
        // the Qt application. Pop-ups and the tray leave through deleteLater.
        app.shutdown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine::shutdown();
    }
    globalClientHandler.reset();

    // A prepared silent upgrade hands over to the updater last, after the
    // engine and the windows are gone; nothing waits for it.
    if (runUpdaterAtExit())
        runUpdaterExe();

    clientApp.reset();
    return exitCode;
}
