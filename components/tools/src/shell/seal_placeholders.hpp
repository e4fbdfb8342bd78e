#pragma once
// The mount layer can only hold a file that exists, and the guard a name whose folder exists: where
// a repository lacks a file or folder git would read (hooks, info/attributes, the worktree
// configuration), an empty one is put in its place while confined commands run there, and sealed
// like the configuration. A main repository's `commondir` sends git to another configuration and
// its hooks; one naming the repository itself stands in for it. The last command's end takes each
// away again, when it is still as it was made, so the repository is left as it was.
#include <filesystem>
#include <memory>

namespace zv::tools {

enum class Placeholder { folder, empty_file, commondir_of_itself };

// Held for one command's life; none when `folder/name` exists already (and is no stand-in for
// commondir an earlier run of the app left behind) or cannot be made.
std::shared_ptr<void> hold_placeholder(std::filesystem::path const& folder, char const* name, Placeholder kind);

// The stand-in for `commondir` of a main repository (one with HEAD); none for any other folder.
std::shared_ptr<void> hold_commondir_seal(std::filesystem::path const& git_dir);

// The text the commondir stand-in holds: the repository's own folder, which changes nothing git reads.
inline constexpr char const* k_commondir_of_itself = ".\n";

} // namespace zv::tools
