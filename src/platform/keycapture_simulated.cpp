/*
 * Keeps the installed callbacks in a list and calls them in order of installation, on the thread
 * that calls inject.
 */
#include "platform/keycapture.h"

namespace platform {

bool SimulatedKeyCaptureLayer::inject(const CapturedKey &key)
{
    // A callback must not install or remove hooks, as that would invalidate this loop.
    for (auto &hook : m_hooks)
        hook.second(key);
    return !m_hooks.empty();
}

long SimulatedKeyCaptureLayer::install(KeyCaptureCallback callback)
{
    if (m_refuse)
        return 0;
    m_hooks.emplace_back(++m_next, std::move(callback));
    return m_next;
}

bool SimulatedKeyCaptureLayer::remove(long handle)
{
    for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
        if (it->first == handle) {
            m_hooks.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace platform
