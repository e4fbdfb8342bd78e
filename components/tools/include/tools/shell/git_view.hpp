#pragma once
// The repository a folder belongs to, found without running git and then fixed for every git the
// back end starts there: a `commondir` or `.git` file written later changes nothing it reads.
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::tools {

struct GitView {
    std::filesystem::path work_tree;
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
};

// The nearest `.git` at or above `folder`: a folder (a main repository) or a `gitdir:` file (a
// linked worktree or a submodule). Refused: none, a linked `.git`, a main repository holding a
// `commondir`, and a linked one whose common folder holds one.
Result<GitView> pin_git_view(std::filesystem::path const& folder);

// GIT_DIR, GIT_COMMON_DIR and GIT_WORK_TREE set to the view, only `allowed` transports (none
// when empty) whatever any configuration says, and the configuration files of git_config_files.
std::vector<std::pair<std::string, std::string>> git_view_env(GitView const& view, std::string_view allowed = {});
// Variables of the app's own environment that would point git at other files than the view's
// (GIT_CONFIG_GLOBAL and GIT_CONFIG_SYSTEM among them: git_view_env sets those it keeps).
std::vector<std::string> git_view_env_removed();

// The app's GIT_CONFIG_GLOBAL and GIT_CONFIG_SYSTEM, resolved once, as every git the app runs
// reads them: the file an absolute path names, links followed (kept read-only to confined
// commands with the rest of git_user_config_files); /dev/null for a path naming nothing, which a
// confined command could otherwise make; none for a relative path, which names a file of each
// folder git runs in (the variable is dropped: git reads ~/.gitconfig or /etc/gitconfig).
struct GitConfigFiles {
    std::optional<std::filesystem::path> global;
    std::optional<std::filesystem::path> system;
};
GitConfigFiles git_config_files();
// The files outside any repository that git reads as the user's and the system's settings: those
// above, else the home's and the XDG configuration's and /etc/gitconfig, with every file they
// include and the programs and hooks folder they name by an absolute path (a credential helper,
// core.hooksPath). No confined command may write them.
std::vector<std::filesystem::path> git_user_config_files();

// `-c` settings for every git the app runs, whatever the repository says: no hooks, no
// file-system monitor, no recursion into a submodule (whose repository a confined command could
// have made).
std::vector<std::string> git_safe_settings();
// `-c protocol.allow=never`, then `-c protocol.<name>.allow=never` for each named transport but
// `allowed`, then `-c protocol.<allowed>.allow=always`.
std::vector<std::string> git_protocol_overrides(std::string_view allowed = {});

} // namespace zv::tools
