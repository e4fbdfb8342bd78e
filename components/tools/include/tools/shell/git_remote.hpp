#pragma once
// One git push, pull or fetch to GitHub outside the sandbox, for a repository whose own settings
// can neither start a program nor send the traffic elsewhere.
#include <tools/shell/records.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

Result<std::vector<std::string>> parse_git_remote_words(std::vector<std::string> const& words);
Result<std::string> build_git_remote_command(std::string_view command, std::filesystem::path const& git);
bool is_safe_branch_name(std::string_view name);
bool is_github_https_url(std::string_view url);
bool is_allowed_local_config_key(std::string_view key, std::string_view subcommand);
// The address without the user-information part of its authority.
std::string without_credentials(std::string_view url);

// Preflight git runs: no hooks, no file-system monitor, no prompt, nothing on standard input.
Result<std::string> run_git_capture(
    std::filesystem::path const& git, std::filesystem::path const& folder, std::vector<std::string> const& args);
Result<void> check_local_config(
    std::filesystem::path const& git, std::filesystem::path const& folder, std::string_view subcommand);
Result<void> check_origin_urls(std::filesystem::path const& git, std::filesystem::path const& folder);

Result<BashResult> exec_git_remote(BashArgs const& args);

} // namespace zv::tools
