#pragma once
// Custom schemes: registration with the engine and the handlers that answer
// them on a profile. Internal to the engine layer.
#include <QString>

class QWebEngineProfile;

namespace engine {

// Whether the scheme (lower case) was registered with registerCustomScheme.
bool isCustomScheme(const QString &scheme);

// Schemes the engine opens itself (lower case): its own, the web's and the
// registered custom ones. Others are put to the client as external protocols.
bool isEngineScheme(const QString &scheme);

// Installs the handlers of every registered factory scheme on the profile.
void installFactorySchemes(QWebEngineProfile *profile);

} // namespace engine
