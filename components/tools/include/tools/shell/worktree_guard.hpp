#pragma once
// The worktree write guard: whether a writing tool of the agent may touch the main checkout of a
// repository that keeps its work in isolation worktrees, and the user's bypass tokens.
#include <tools/shell/records.hpp>

#include <core/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::tools {

inline constexpr uint64_t k_default_bypass_ttl_s = 900;

// An unsigned decimal with an optional leading "+", else the default lifetime.
uint64_t parse_bypass_ttl(std::optional<std::string> const& text);

// KELVRA_HOME when set and not empty, else the home's .kelvra, else the relative .kelvra.
std::filesystem::path guard_dot_folder();
// The folder of the user's bypass tokens inside the dot-folder.
std::filesystem::path guard_bypass_folder();

// "~" from the home, joined to `cwd` when relative, normalised lexically; none for an empty path
// or a relative one without `cwd`.
std::optional<std::filesystem::path> resolve_tool_path(std::string_view path, std::optional<std::string> const& cwd,
    std::optional<std::filesystem::path> const& home);
// "." dropped, ".." removes the last name collected; the disk is not read.
std::filesystem::path normalise_lexically(std::filesystem::path const& path);

// The part before the first ".claude" "worktrees" pair of names, or none.
std::optional<std::filesystem::path> worktree_prefix(std::filesystem::path const& path);
bool is_isolated_repo_root(std::filesystem::path const& folder);
std::optional<std::filesystem::path> find_main_checkout_root(std::filesystem::path const& path);

struct PathClass {
    std::filesystem::path resolved;
    std::optional<std::filesystem::path> root; // set exactly when the word lies in a main checkout
};
// Only absolute words (after "~") are classified; the others never lie in a main checkout.
PathClass classify_path_token(std::string_view word, std::optional<std::string> const& cwd,
    std::optional<std::filesystem::path> const& home);

// The newest folder named is-… among the root's isolation worktrees.
std::optional<std::filesystem::path> newest_isolation_worktree(std::filesystem::path const& root);

std::string build_refusal_message(std::string_view tool, std::filesystem::path const& target,
    std::filesystem::path const& root, std::optional<std::string> const& heuristic, bool shell, uint64_t ttl);

// True when `path` is the bypass folder or lies in it, by its names or once links are followed.
bool lies_in_bypass_folder(std::filesystem::path const& path, std::filesystem::path const& folder);
// The refusal of a write into the bypass folder, which no token lifts.
std::string bypass_folder_refusal(std::string_view tool, std::filesystem::path const& folder);

// The motif of the newest fresh token that applies to `conv_id`; tokens are only read.
std::optional<std::string> find_bypass_motif(
    std::filesystem::path const& dot_folder, std::optional<std::string> const& conv_id, uint64_t ttl);

// The whole judgement. Fails only when a shell command cannot be analysed.
Result<GuardVerdict> worktree_guard_decide(GuardArgs const& args);

} // namespace zv::tools
