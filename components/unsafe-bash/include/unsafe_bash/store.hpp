#pragma once
// The user's switches that unlock tools beyond the usual limits, one small file each in the
// dot-folder, kept apart per build channel.
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::unsafe_bash {

inline constexpr std::string_view k_unsafe_bash = "unsafe_bash_enabled";
inline constexpr std::string_view k_claude_cli = "claude_cli_enabled";
inline constexpr std::string_view k_git_remote = "git_remote_enabled";

// Setup step: the app label ("public", "dev", "bridge", "slot") and the slot display text
// ("slot-3", or the label). Until it is called the label is "unknown".
void set_app_identity(std::string label, std::string slot_display);

bool is_unsafe_bash_enabled();
bool is_claude_cli_enabled();
bool is_git_remote_enabled();
Result<void> set_unsafe_bash_enabled(bool enabled);
Result<void> set_claude_cli_enabled(bool enabled);
Result<void> set_git_remote_enabled(bool enabled);

// The steps, for their own tests.
Result<std::filesystem::path> switch_dir();
Result<std::filesystem::path> switch_path(std::string_view name, std::string_view label);
std::optional<std::filesystem::path> slot_switch_path(std::string_view name, std::string_view slot_display);
std::optional<bool> read_switch_file(std::filesystem::path const& path);
bool read_switch(std::string_view name, std::string_view label);
Result<void> write_switch(std::string_view name, std::string_view label, bool value);
bool read_slot_switch(std::string_view name, std::string_view label, std::string_view slot_display);
Result<void> write_slot_switch(
    std::string_view name, std::string_view label, std::string_view slot_display, bool value);

} // namespace zv::unsafe_bash
