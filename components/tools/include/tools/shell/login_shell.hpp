#pragma once
// The user's login-shell functions and aliases, captured once and handed to every agent
// command through BASH_ENV.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::tools {

inline constexpr std::string_view k_defs_start_marker = "__KE_DEFS_START_4ab15190__";
inline constexpr std::string_view k_defs_end_marker = "__KE_DEFS_END_4ab15190__";

struct ShellLaunch {
    std::filesystem::path program;
    std::vector<std::pair<std::string, std::string>> env;
    bool operator==(ShellLaunch const&) const = default;
};

// Never fails: a failed capture gives the program with no environment pair.
ShellLaunch login_shell_launch();

// The lines between the markers, each followed by a line feed.
std::string parse_captured_definitions(std::string_view output);
// The fixed start of every environment file.
std::string_view login_env_init_text();

std::vector<std::filesystem::path> login_watched_files();
uint64_t login_fingerprint(std::vector<std::filesystem::path> const& files);

// Forgets the cached capture (tests change the home between cases).
void reset_login_shell_cache();

} // namespace zv::tools
