/*
 * Loads the script texts from the program's resources and registers them on a page, each under a
 * name and in a script world. The texts are held in function statics, read on first use and shared
 * by all later pages.
 */
#include "engine/documentscripts.h"

#include "engine/resources.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace engine {

namespace {

QString readResource(const QString &path)
{
    // Runs before the file is opened, so that the engine's resource paths can be found.
    initEngineResources();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

QString bridgeScript()
{
    // The channel's client goes inside the bridge's function, where the
    // marker line stands.
    static const QString script = readResource(QStringLiteral(":/engine/bridge.js"))
        .replace(QStringLiteral("/*@qwebchannel.js@*/\n"), readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    return script;
}

void add(QWebEnginePage *page, const QString &name, quint32 world, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    // Runs before the document's own scripts, so these find the page's functions already in place.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Worlds share the document but not their JavaScript variables, so what the page must call
    // belongs in MainWorld.
    script.setWorldId(world);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(source);
    page->scripts().insert(script);
}

} // namespace

void addDocumentScripts(QWebEnginePage *page, const BrowserSettings &settings)
{
    static const QString pageSide = readResource(QStringLiteral(":/engine/pageapi.js"));
    static const QString fixedTextAreas = readResource(QStringLiteral(":/engine/textarea.js"));
    // The bridge first: it listens for the port that the page's side hands over.
    add(page, QStringLiteral("oxa-bridge"), kBridgeWorld, bridgeScript());
    add(page, QStringLiteral("oxa-page"), QWebEngineScript::MainWorld, pageSide);
    if (settings.text_area_resize == 2)
        add(page, QStringLiteral("oxa-textarea"), kBridgeWorld, fixedTextAreas);
}

} // namespace engine
