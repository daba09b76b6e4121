#pragma once
// The scripts every document of a browser's page gets as it is created, in
// each of its frames. Internal to the engine layer.
#include "engine/webengine.h"

class QWebEnginePage;

namespace engine {

// The script world that holds the page bridge's channel, out of the page's reach.
constexpr unsigned kBridgeWorld = 1;

// The bridge's channel client in the bridge's world, the page's three
// functions in the page's own world, and what the settings ask of the page.
void addDocumentScripts(QWebEnginePage *page, const BrowserSettings &settings);

} // namespace engine
