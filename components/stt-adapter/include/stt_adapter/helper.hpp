#pragma once
// The local speech-to-text helper: a separate program started on demand, spoken to over its
// standard input and output one JSON value per line, in two independent slots.
//
//   auto status = helper_request(Slot::Batch, "status", payload);   // blocks for the exchange
//
// Each slot holds at most one running helper and serves one exchange at a time; a thread
// started with the first exchange unloads helpers left idle.
#include <core/error.hpp>
#include <core/json/value.hpp>
#include <core/stt_helper_place.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zv::stt_adapter {

enum class Slot : uint8_t {
    Batch, // status, download, delete, transcribe
    Stream, // stream start, push, finish
};

// The helper's file name beside the executable.
inline constexpr std::string_view k_helper_file_name = k_stt_helper_file_name;

// Called once per event line, in arrival order, on the requesting thread with the slot held.
using HelperEventHandler = std::function<void(std::string const& event, json::Value const& payload)>;

// One exchange: the request line, then event lines to `on_event`, until the reply. Success is
// the reply's `payload` (null when absent); every failure is the message the page sees. No
// time limit: call it only from a thread that may block.
Result<json::Value> helper_request(Slot slot, std::string_view op, json::Value payload, HelperEventHandler const& on_event = {});

// The executable path the application started from, looked in before the running one's.
void record_executable_path(std::filesystem::path path);

// Whether idle helpers are unloaded at all (on at start).
void set_idle_unload_enabled(bool enabled);
bool idle_unload_enabled();

// A stream is open on the "stream" slot: its helper then stays at least five minutes idle.
void set_stream_open(bool open);
bool stream_open();

// The idle limit in milliseconds from ZENTROVA_STT_HELPER_IDLE_SECS (600 s by default);
// 0 means never unload.
uint64_t helper_idle_ms();

// Unloads the slot's helper when it has been idle for `idle_ms` (0: never); a slot in use is
// left alone.
void reap_idle_helper(Slot slot, uint64_t idle_ms);

// Milliseconds on a monotonic clock since its first reading in the process.
uint64_t monotonic_ms();

// How often the reaper looks at the slots (5 s); tests shorten it.
void set_reaper_tick(std::chrono::milliseconds tick);

} // namespace zv::stt_adapter
