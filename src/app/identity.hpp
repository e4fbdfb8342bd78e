#pragma once
// Who this process is: version, runtime commit, label and slot. Each cell is set once at
// start-up and read without locks afterwards.
#include <cstdint>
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

// {"version":"zvd_<tag>","git_sha":"<commit>"} in field order.
std::string runtime_app_identity_json();

} // namespace zv::app
