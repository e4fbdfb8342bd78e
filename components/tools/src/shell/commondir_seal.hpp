#pragma once
// A main repository's `commondir` sends the user's own git to another configuration and its
// hooks. A confined command cannot be kept from adding files at the top of `.git` without
// breaking git itself there (its lock files), so while confined commands run in a repository
// that has none, one naming the repository itself is put in its place, and the mount layer
// seals it like the configuration. The last command's end takes it away.
#include <filesystem>
#include <memory>

namespace zv::tools {

// Held for one command's life; none when `git_dir` is no main repository, already holds a
// `commondir` of its own, or the file cannot be made.
std::shared_ptr<void> hold_commondir_seal(std::filesystem::path const& git_dir);

// The text the held file holds: the repository's own folder, which changes nothing git reads.
inline constexpr char const* k_commondir_of_itself = ".\n";

} // namespace zv::tools
