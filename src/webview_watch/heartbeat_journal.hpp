#pragma once
// What the page last said of itself, kept in the dot-folder past a freeze or a crash.
#include <core/error.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zv::webview_watch {

inline constexpr uint64_t k_heartbeat_snapshot_refresh_ms = 60000;
inline constexpr uint64_t k_heartbeat_journal_rotate_above = 4194303;

// Rewrites the instance's snapshot when it changed, is a minute old or `force`; appends one
// journal line when `append` (under the journal's cross-process lock). A journal line that
// could not be written answers its cause; the snapshot stays best-effort.
Result<void> write_heartbeat_journal(nlohmann::json const& counters, uint64_t ts_ms, bool append, bool force);
// The same under another home (tests).
Result<void> write_heartbeat_journal_in(std::optional<std::filesystem::path> const& home, nlohmann::json const& counters, uint64_t ts_ms, bool append, bool force);
void forget_heartbeat_snapshot_for_tests();

} // namespace zv::webview_watch
