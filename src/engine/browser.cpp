#include "engine/browser.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<int> g_nextId{1};
}

Browser::Browser(bool popup) : m_id(g_nextId.fetch_add(1)), m_popup(popup) {}
Browser::~Browser() = default;
Client::~Client() = default;

} // namespace engine
