#include <webview_watch/webview_watch.hpp>

#include <freeze_blackbox/freeze_blackbox.hpp>

#include <limits>

namespace zv::webview_watch {

namespace {

using nlohmann::json;

std::atomic<uint64_t> g_undelivered_reloads { 0 };
std::atomic<bool> g_undeliverable_armed { false };

constexpr uint64_t k_reload_wait_ms = 600000;

} // namespace

void reset_undelivered_reloads()
{
    g_undelivered_reloads = 0;
    g_undeliverable_armed = false;
}

bool check_undelivered_reload(WatchEnv& env, WebviewWatch& watch, uint64_t now, uint64_t silence_ms, json const& last_counters)
{
    auto posted_at = watch.reload_issued_ms.load();
    if (posted_at == 0)
        return false;
    auto posted_ms_ago = since_ms(now, posted_at);
    if (posted_ms_ago <= k_reload_wait_ms) {
        if (!watch.reload_ineffective_reported.exchange(true))
            env.record("webcontent_reload_ineffective", { { "posted_ms_ago", posted_ms_ago }, { "silence_ms", silence_ms }, { "last_counters", last_counters } });
        return true;
    }
    watch.reload_issued_ms = 0;
    watch.reload_ineffective_reported = false;
    uint64_t n = 0;
    for (auto old = g_undelivered_reloads.load();;) {
        n = old == std::numeric_limits<uint64_t>::max() ? old : old + 1;
        if (g_undelivered_reloads.compare_exchange_weak(old, n))
            break;
    }
    if (n < 2)
        return false;
    if (freeze_blackbox::sample_in_progress())
        return true;
    if (!g_undeliverable_armed.exchange(true)) {
        env.start_freeze_sample("webcontent_reload_undeliverable", { { "undelivered_reloads", n }, { "silence_ms", silence_ms }, { "last_counters", last_counters } });
        return true;
    }
    auto candidates = freeze_blackbox::ordered_content_candidates();
    auto main = std::find_if(candidates.begin(), candidates.end(), [](freeze_blackbox::ContentProcess const& p) { return p.label == "main"; });
    if (main == candidates.end()) {
        env.record("webcontent_reload_undeliverable_no_target",
            { { "undelivered_reloads", n }, { "silence_ms", silence_ms }, { "reason", "aucun WebContent `main` relevé — aucune cible sûre" } });
    } else {
        auto gpu = freeze_blackbox::gpu_stall_target();
        freeze_blackbox::forget_content_process(main->pid);
        env.terminate_process(main->pid);
        env.record("webcontent_reload_undeliverable",
            { { "undelivered_reloads", n }, { "silence_ms", silence_ms }, { "webcontent_pid", main->pid }, { "webcontent_label", "main" },
                { "target_from_stack", gpu && gpu->pid == main->pid }, { "killed", true }, { "last_counters", last_counters } });
    }
    reset_undelivered_reloads();
    return true;
}

} // namespace zv::webview_watch
