#pragma once
// Finding the shell that runs agent commands.
#include <core/error.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

// bash from PATH's absolute entries, else /usr/bin/bash, else /bin/bash; looked up at each call.
std::optional<std::filesystem::path> locate_bash();
// locate_bash's answer, remembered once found.
std::optional<std::filesystem::path> find_bash();
// No PowerShell fallback exists on Linux.
std::optional<std::filesystem::path> find_powershell();
// The `bash_not_found` text when no shell exists.
Result<void> check_shell_available();
// "powershell" when only PowerShell exists; never on Linux.
std::optional<std::string> detect_fallback_shell();

// The Windows search, kept as pure functions over a given environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
std::vector<std::string> windows_bash_candidates(EnvLookup const& env, std::optional<std::string> const& home);
// The `where bash` lines that may be taken, in order (System32 and WindowsApps shims skipped).
std::vector<std::string> usable_where_lines(std::string_view where_output);
std::vector<std::string> windows_powershell_candidates(EnvLookup const& env);

} // namespace zv::tools
