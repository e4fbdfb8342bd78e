#pragma once
// The two git worktrees of a side-by-side comparison, kept beside the home's dot-folder so that
// the two agents' writes never meet.
#include <core/error.hpp>
#include <core/json/codec.hpp>
#include <shell/command/binder.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct VariantWorktree {
    std::string dir;
    std::string branch;
};

struct WorktreePair {
    VariantWorktree a;
    VariantWorktree b;
};

struct WorktreeRemoval {
    std::vector<std::string> removed;
    std::vector<std::string> kept;
};

inline auto json_record(json::Tag<VariantWorktree>)
{
    using namespace zv::json;
    return record<VariantWorktree>(
        "VariantWorktree", field("dir", &VariantWorktree::dir), field("branch", &VariantWorktree::branch));
}

inline auto json_record(json::Tag<WorktreePair>)
{
    using namespace zv::json;
    return record<WorktreePair>("WorktreePair", field("a", &WorktreePair::a), field("b", &WorktreePair::b));
}

inline auto json_record(json::Tag<WorktreeRemoval>)
{
    using namespace zv::json;
    return record<WorktreeRemoval>(
        "WorktreeRemoval", field("removed", &WorktreeRemoval::removed), field("kept", &WorktreeRemoval::kept));
}

// Every character but ASCII letters, digits, "_" and "-" becomes one "-"; empty gives "x".
std::string variant_slug(std::string_view tag);
// The last name of the path (a trailing separator ignored), or "repo".
std::string variant_repository_name(std::string_view repo_path);
// ["a", "b"] with backslashes and double quotes escaped: how a failed git run names its arguments.
std::string git_args_list(std::vector<std::string> const& args);

// git -C repo args, confined to writing the repository and `writable`, hooks and fsmonitor off,
// no terminal prompt. Its whole output, or "git spawn: …" / "git [args]: <stderr>".
// `confine_to` names the folder the confinement opens (the work tree holding `repo`), by default `repo`.
Result<std::string> run_project_git(std::filesystem::path const& repo, std::vector<std::string> const& args,
    std::vector<std::filesystem::path> const& writable, std::optional<std::filesystem::path> const& confine_to = std::nullopt);
// The nearest folder at or above `folder` holding a `.git` (a folder or a worktree's file).
std::optional<std::filesystem::path> enclosing_work_tree(std::filesystem::path const& folder);
// The same with its output trimmed.
Result<std::string> run_worktree_git(std::filesystem::path const& repo, std::vector<std::string> const& args,
    std::vector<std::filesystem::path> const& writable);

// The folder the worktrees live in: ~/.kelvra/vs-worktrees.
Result<std::filesystem::path> variant_worktrees_folder();

Result<WorktreePair> vs_create_worktrees(std::string const& repo_path, std::string const& tag);
WorktreeRemoval vs_remove_worktrees(std::string const& repo_path, std::vector<std::string> const& dirs);

void bind_variant_worktree_commands(shell::CommandBinder& binder);

} // namespace zv::tools
