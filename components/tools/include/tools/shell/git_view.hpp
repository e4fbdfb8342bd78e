#pragma once
// The repository a folder belongs to, found without running git and then fixed for every git the
// back end starts there: a `commondir` or `.git` file written later changes nothing it reads.
#include <core/error.hpp>

#include <filesystem>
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

// GIT_DIR, GIT_COMMON_DIR and GIT_WORK_TREE set to the view, and only `allowed` transports
// (none when empty), whatever any configuration says.
std::vector<std::pair<std::string, std::string>> git_view_env(GitView const& view, std::string_view allowed = {});
// Variables of the app's own environment that would point git at other files than the view's.
std::vector<std::string> git_view_env_removed();
// `-c protocol.allow=never`, then `-c protocol.<name>.allow=never` for each named transport but
// `allowed`, then `-c protocol.<allowed>.allow=always`.
std::vector<std::string> git_protocol_overrides(std::string_view allowed = {});

} // namespace zv::tools
