#pragma once
// Closing a profile that keeps its data on disk. Internal to the engine layer.
class QWebEngineProfile;

namespace engine {

// Deletes the profile, then waits, at most timeoutMs, until the engine has
// closed the files of its stores. The engine writes cookies in batches and
// writes the last one only while it closes the profile's stores on a thread
// of its own: a process that ends before that loses what a page stored last.
// False when the stores were still open after timeoutMs.
bool deleteProfileAndWaitForStores(QWebEngineProfile *profile, int timeoutMs);

} // namespace engine
