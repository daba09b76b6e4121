/*
 * Connects a ClientApp and a ClientHandler to the host's global hooks before a test and
 * disconnects them afterwards, so that fake browsers can drive both. Tests change localRoot and
 * profile at will, as the installed sources read them at each call. Browsers from newBrowser()
 * share the one client, while RecordingListener stands in for a view and keeps what reaches it.
 */
#pragma once
// Shared set-up for tests that drive the browser host through fake browsers:
// the application object's page side, the long-lived client and the host values.
#include "cefclient/clientapp.h"
#include "cefclient/clienthandler.h"
#include "cefclient/hostaccess.h"
#include "cefclient/messageevent.h"
#include "cefclient/renderdelegate.h"
#include "fakebrowser.h"

#include <gtest/gtest.h>

class FakeHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        performance_test::messageCallbacks().clear();
        app = std::make_shared<ClientApp>();
        engine::setRenderProcessHandler(app.get());
        client = std::make_shared<ClientHandler>();
        globalClientHandler = client;
        hostaccess::setLocalRootSource([this] { return localRoot; });
        hostaccess::setClientProfileSource([this] { return profile; });
    }
    void TearDown() override
    {
        globalClientHandler.reset();
        hostaccess::setLocalRootSource(nullptr);
        hostaccess::setClientProfileSource(nullptr);
        // The handler was given as a bare pointer, so it is cleared while "app" still owns the
        // object.
        engine::setRenderProcessHandler(nullptr);
        performance_test::messageCallbacks().clear();
    }

    engine::FakeBrowserRef newBrowser(bool popup = false)
    {
        auto b = engine::FakeBrowser::create(client, popup);
        // Announces the browser at once, so callers get one past its creation step.
        b->created();
        return b;
    }

    std::shared_ptr<ClientApp> app;
    std::shared_ptr<ClientHandler> client;
    QString localRoot;
    ClientProfile profile;
};

// A view stand-in that keeps what it is handed.
class RecordingListener : public ClientHandler::Listener
{
public:
    // The listener owns the events it is handed; pointers taken from the list die with it.
    ~RecordingListener() override { qDeleteAll(events); }
    void OnAfterCreated(engine::BrowserRef browser) override { created.append(browser); }
    void OnMessageEvent(MessageEvent *event) override { events.append(event); }
    QList<engine::BrowserRef> created;
    QList<MessageEvent *> events;
};
