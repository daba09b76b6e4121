#pragma once
// Custom schemes: registration with the engine and the handlers that answer
// them on a profile. Internal to the engine layer.
#include <QString>

class QWebEngineProfile;

namespace engine {

// Whether the scheme (lower case) was registered with registerCustomScheme.
bool isCustomScheme(const QString &scheme);

// Installs the handlers of every registered factory scheme on the profile.
void installFactorySchemes(QWebEngineProfile *profile);

} // namespace engine
