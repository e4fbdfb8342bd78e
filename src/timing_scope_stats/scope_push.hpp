#pragma once

// The thread "timing-scope-push": pending scope deltas go to the maker API in batches under a
// fixed id, and leave the table only once accepted. Its first step is the legacy back-fill.
#include <timing_scope_stats/scope_store.hpp>

#include <core/journal_file.hpp>

#include <timing/helper_scripts.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::timing_scope_stats {

inline constexpr size_t k_push_at_entries = 256;
inline constexpr std::chrono::seconds k_push_after { 10 };

struct ScopeBatch {
    std::string batch_id;
    std::vector<ScopeHistRow> rows;
};

// What the push reaches outside itself; the defaults are the real ones.
struct ScopePushEnv {
    std::function<SteadyTime()> now;
    std::function<bool()> internal;
    std::function<std::optional<std::string>()> host_id;
    std::function<std::string()> batch_id;
    std::function<timing::BackendOutcome(std::string const& body)> post;
};
ScopePushEnv real_scope_push_env();

enum class PushResult : uint8_t {
    NothingToDo,
    Pushed,
    Failed,
};

// {"batch_id","host_id","deltas"} in that order.
std::string scope_push_body(ScopeBatch const& batch, std::string_view host_id);
// Takes each pushed row's counts out of its entry, dropping entries left at zero.
void subtract_pushed_rows(ScopePendingTable& table, std::vector<ScopeHistRow> const& rows, SteadyTime now);

class ScopePusher {
public:
    explicit ScopePusher(ScopePendingTable& table, ScopePushEnv env = real_scope_push_env());
    // One pass of the loop, after its one-second sleep.
    void tick();
    PushResult push_once();

    std::optional<ScopeBatch> const& in_flight() const { return m_in_flight; }
    uint32_t failures() const { return m_failures; }

private:
    ScopePendingTable& m_table;
    ScopePushEnv m_env;
    std::optional<ScopeBatch> m_in_flight;
    // Held from a batch's snapshot until it is accepted: one process at a time pushes the spool.
    std::unique_ptr<journal::FileLock> m_push_claim;
    uint32_t m_failures { 0 };
    std::optional<SteadyTime> m_retry_at;
};

inline constexpr std::string_view k_scope_legacy_db = "timed-paths-hist.sqlite";
inline constexpr std::string_view k_scope_helper = "timing-pg.py";

struct ScopeBackfillDeps {
    timing::HelperPlaces places;
    std::chrono::milliseconds time_limit { timing::k_helper_time_limit };
};
// One run of `timing-pg.py <subcommand> --sqlite <db>` with python3; all it says goes to the log.
void backfill_scope_hist(std::filesystem::path const& dot_dir, std::string_view subcommand, std::string_view context,
    std::string_view label, ScopeBackfillDeps const& deps);

// Restores the spool, removes the older push file and starts the push thread, whose first
// step is the two back-fills: the setup hook never waits for an interpreter.
void start_timing_scope_push(std::string_view identifier);
void remove_older_push_file();

} // namespace zv::timing_scope_stats
