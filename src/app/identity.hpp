#pragma once
// Who this process is: version, runtime commit, label and slot. Each cell is set once at
// start-up and read without locks afterwards.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::app {

inline constexpr std::string_view k_version = "1.0.663";
inline constexpr std::string_view k_build_commit = ZV_BUILD_COMMIT;

struct AppSlot {
    std::string label; // "public", "dev", "bridge" or "slot"
    std::optional<uint32_t> slot;
    bool operator==(AppSlot const&) const = default;
};

void set_app_version(std::string_view version);
void set_runtime_git_sha(std::string_view sha);
std::string resolve_runtime_git_sha(std::string_view build_commit);

// The number after the last ".slot-" when it is a decimal u32 (one leading "+" allowed).
std::optional<uint32_t> parse_slot_suffix(std::string_view identifier);
AppSlot parse_app_slot(std::string_view identifier, std::optional<std::filesystem::path> const& exe_path);
void export_bridge_env(std::string_view identifier);

std::string const& app_version();
std::string const& runtime_git_sha();
std::string const& app_label();
std::optional<uint32_t> app_slot_number();
std::string app_slot_display();
std::string app_version_tag();

// What the freeze diagnostics say of the circumstances: the given web-content processes with
// their ages (none is known), the accessibility trust (unknown) and the other instances (none).
nlohmann::json runtime_identity_record(std::vector<std::pair<std::string, uint32_t>> const& processes);
nlohmann::json build_webcontent_ages_json(std::vector<std::pair<std::string, uint32_t>> const& processes);

// One text per key: the compact JSON of its value in `object`, none when absent.
std::vector<std::optional<std::string>> stringify_json_fields(std::vector<std::string> const& keys, nlohmann::json const& object);

// The build flavour chosen at start by ZENTROVA_FLAVOR: "developer" when it says so, else "public".
std::string_view flavor_from_env(char const* value);
std::string_view app_flavor();

// {"version":"zvd_<tag>","git_sha":"<commit>","flavor":"<flavour>"} in field order.
std::string runtime_app_identity_json();

} // namespace zv::app
