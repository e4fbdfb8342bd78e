#include <webview_watch/webview_watch.hpp>

namespace zv::webview_watch {

namespace {

// An entry exactly ten minutes old is still in the window; one in the future is fresh.
bool stale(uint64_t now, uint64_t at) { return since_ms(now, at) > k_recovery_window_ms; }

} // namespace

void RemedyHistory::prune(uint64_t now)
{
    std::erase_if(m_entries, [now](Entry const& e) { return stale(now, e.at_ms); });
}

size_t RemedyHistory::count_recent_remedy_shots(uint64_t now, std::string const& key)
{
    std::lock_guard lock(m_mutex);
    prune(now);
    size_t n = 0;
    for (auto const& e : m_entries)
        n += e.key == key;
    return n;
}

void RemedyHistory::record_remedy_shot(uint64_t now, std::string const& key)
{
    std::lock_guard lock(m_mutex);
    prune(now);
    m_entries.push_back({ now, key });
}

std::pair<bool, uint64_t> RemedyHistory::find_recent_remedy_shot(uint64_t now, std::string const& key)
{
    std::lock_guard lock(m_mutex);
    bool found = false;
    uint64_t latest = 0;
    for (auto const& e : m_entries) {
        if (e.key != key || stale(now, e.at_ms))
            continue;
        latest = found ? std::max(latest, e.at_ms) : e.at_ms;
        found = true;
    }
    return { found, latest };
}

} // namespace zv::webview_watch
