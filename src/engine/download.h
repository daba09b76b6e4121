#pragma once
// Downloads a page starts: put to the page's client, cancelled otherwise.
// Internal to the engine layer.
class QWebEngineDownloadItem;

namespace engine {

void handleDownload(QWebEngineDownloadItem *item);

} // namespace engine
