#pragma once
// The park-events journal: one JSON line per event in ~/.kelvra/park-events.jsonl, shared by every
// build on the machine, with one older generation kept as park-events.jsonl.1.
#include <core/error.hpp>
#include <core/park_sink.hpp>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zv::park_events {

inline constexpr uint64_t k_rotate_above_bytes = 8'388'607;

Result<std::filesystem::path> park_events_path();
// Rotates when due, enriches an object with the writer's identity, appends one compact line.
Result<void> append_park_event_line(nlohmann::json value);
// Never fails towards the caller: a failed append is one line on stderr.
void record_park_event(std::string const& event, nlohmann::json detail);
ParkEventSink make_park_event_sink();

// A database's error text (one that carries a SQLSTATE, as "(22P02)" or "SQLSTATE: 22P02") as
// `without_server_values` keeps it: a value the server echoes is the user's data. Any other
// text is kept as it is.
std::string without_database_values(std::string_view text);

// 12 lowercase hex digits, fixed for the life of the process.
std::string const& run_id();

// The `park_events_recent` result: this build's events of both generations, newest `limit`.
Result<nlohmann::json> park_events_recent(std::optional<uint64_t> limit);

} // namespace zv::park_events
