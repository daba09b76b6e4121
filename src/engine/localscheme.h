#pragma once
// The internal scheme under which locally answered http(s) addresses run: the
// interceptor stashes the client's handler and redirects there, the scheme
// handler serves it. Internal to the engine layer.
#include "engine/resourcehandler.h"

#include <QString>

class QUrl;
class QWebEngineProfile;

namespace engine {

bool isInternal(const QUrl &url);

// Handlers found by the request interceptor, waiting for the internal scheme
// handler to serve them (keyed by the internal address).
void stash(const QString &key, const ResourceHandlerRef &handler);
ResourceHandlerRef unstash(const QString &key);

// Internal addresses the interceptor redirected to, whose handler is stashed
// already; the redirected request passes the interceptor once more.
void noteRedirect(const QString &key);
bool takeRedirect(const QString &key);

void installInternalSchemes(QWebEngineProfile *profile);

} // namespace engine
