#pragma once
// lifecycle_state.json: who this installation is, the last clean shutdown, the boot in progress.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::lifecycle {

struct Checkpoint {
    std::string event;
    uint64_t ts_unix_ms {};
    std::optional<int64_t> delay_ms_since_boot;
    bool operator==(Checkpoint const&) const = default;
};

struct BootRecord {
    std::string boot_id;
    uint64_t started_at_unix_ms {};
    std::vector<Checkpoint> checkpoints;
    std::string app_version;
    bool operator==(BootRecord const&) const = default;
};

struct PersistedState {
    std::string install_id;
    std::string first_install_at;
    std::string last_clean_app_version;
    std::string last_clean_boot_date_utc;
    std::optional<BootRecord> current_boot;
    bool operator==(PersistedState const&) const = default;
};

inline auto json_record(json::Tag<Checkpoint>)
{
    using namespace json;
    return record<Checkpoint>("Checkpoint",
        field("event", &Checkpoint::event),
        field("ts_unix_ms", &Checkpoint::ts_unix_ms),
        field("delay_ms_since_boot", &Checkpoint::delay_ms_since_boot));
}

inline auto json_record(json::Tag<BootRecord>)
{
    using namespace json;
    return record<BootRecord>("BootRecord",
        field("boot_id", &BootRecord::boot_id),
        field("started_at_unix_ms", &BootRecord::started_at_unix_ms),
        field("checkpoints", &BootRecord::checkpoints),
        field("app_version", &BootRecord::app_version));
}

inline auto json_record(json::Tag<PersistedState>)
{
    using namespace json;
    return record<PersistedState>("PersistedState",
        field("install_id", &PersistedState::install_id),
        field("first_install_at", &PersistedState::first_install_at),
        field("last_clean_app_version", &PersistedState::last_clean_app_version),
        field("last_clean_boot_date_utc", &PersistedState::last_clean_boot_date_utc),
        field("current_boot", &PersistedState::current_boot));
}

// The file in the application data folder, which is created with its parents.
Result<std::filesystem::path> lifecycle_state_path(std::filesystem::path const& app_data_dir);

// A missing, unreadable or damaged file gives the empty state, silently.
PersistedState load_persisted_state(std::filesystem::path const& path);
PersistedState parse_persisted_state(std::string_view text);

// Indented text in field order.
std::string write_persisted_state(PersistedState const& state);
// The state in memory stays authoritative; a failed write answers its cause.
Result<void> save_persisted_state(std::filesystem::path const& path, PersistedState const& state);

// The JSON value form of a checkpoint inside pings and the boot summary (keys in byte order).
nlohmann::json checkpoint_json(Checkpoint const& checkpoint);
nlohmann::json checkpoints_json(std::vector<Checkpoint> const& checkpoints);

} // namespace zv::lifecycle
