#pragma once
// The page's stream diagnostics in the dot-folder shared by every slot: the journal
// sse-diag.jsonl (one older generation kept) and the latest stream's sse-diag-last.json.
#include <core/error.hpp>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zv::telemetry {

inline constexpr uint64_t k_sse_diag_rotate_above = 8'388'607;

// Adds "ts_server_ms" and "app_version" to an object that lacks them; keys stay in byte order.
void stamp_sse_diag_entry(nlohmann::json& entry, std::string const& app_version);

Result<void> append_sse_diag(nlohmann::json entry, std::string const& app_version);
Result<void> set_sse_diag_last(nlohmann::json entry, std::string const& app_version);

} // namespace zv::telemetry
