#pragma once
// Prepares a profile for the layer's browsers: scheme handlers and downloads.
// Internal to the engine layer.
class QWebEngineProfile;

namespace engine {

// Safe to call again; later calls add handlers of schemes registered since.
void setUpProfile(QWebEngineProfile *profile);

} // namespace engine
