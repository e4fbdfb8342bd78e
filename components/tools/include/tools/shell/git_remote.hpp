#pragma once
// One git push, pull or fetch to GitHub outside the sandbox, for a repository whose own settings
// can neither start a program nor send the traffic elsewhere.
#include <tools/shell/git_view.hpp>
#include <tools/shell/records.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <optional>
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

// Preflight git runs on the pinned repository: no hooks, no file-system monitor, no transport,
// no prompt, nothing on standard input.
Result<std::string> run_git_capture(std::filesystem::path const& git, GitView const& view,
    std::filesystem::path const& folder, std::vector<std::string> const& args);
Result<void> check_local_config(std::filesystem::path const& git, GitView const& view,
    std::filesystem::path const& folder, std::string_view subcommand);

struct OriginUrls {
    std::string fetch;
    std::string push;
};
// Both addresses of origin, each a GitHub https repository address.
Result<OriginUrls> check_origin_urls(
    std::filesystem::path const& git, GitView const& view, std::filesystem::path const& folder);

// The transfer's words with the checked addresses in place of what the repository names: a
// fetch or pull from the fetch address with explicit refs, a push to origin whose one push
// address is given. A pull without a branch takes `upstream`, and is refused without one.
Result<std::vector<std::string>> pinned_transfer_words(std::vector<std::string> const& argv,
    OriginUrls const& urls, std::optional<std::string> const& upstream);
// The shell line of the transfer: the view's variables, hooks off, https the one transport.
Result<std::string> build_pinned_git_remote_line(std::filesystem::path const& git, GitView const& view,
    std::vector<std::string> const& argv, OriginUrls const& urls, std::optional<std::string> const& upstream);

Result<BashResult> exec_git_remote(BashArgs const& args);

} // namespace zv::tools
