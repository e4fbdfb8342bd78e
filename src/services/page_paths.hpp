#pragma once
// How the page's file service judges the paths it is given. A path is walked from "/" one name at
// a time, and a link is followed only where no confined command could have put it: in a folder
// this user cannot write (the system's own layout), or in the home folder itself or a folder
// above it (never a confined project). A link met anywhere else (in a project, a granted folder,
// any folder a confined command can write) is not this service's to judge: it answers
// "forbidden path", and the page's file bridge takes the path to the scoped commands, which give
// the link's target the consent or refusal of the grants and the deny-list. What the walk
// reaches is then matched against the call's scope and the deny-list.
#include <shell/capabilities.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace zv::services {

struct PathRefusal {
    // "forbidden path: <path>" for a link, the scope or the deny-list; else the system's error text.
    std::string message;
    bool forbidden { true };
};

// The link-free path the page's `raw` names, once judged.
std::expected<std::filesystem::path, PathRefusal> judge_page_path(
    shell::ResolvedScope const& scope, shell::PathVariables const& vars, std::string_view raw);

// Whether the link `name` in the folder held by `dir_fd` (whose link-free path is `dir`) is one
// the walk follows.
bool trusted_link(
    shell::PathVariables const& vars, int dir_fd, std::filesystem::path const& dir, std::string const& name);

// Whether an opened file is one of the deny-list's files under another name (a hard link), which
// no path rule can see.
bool denied_by_identity(shell::PathVariables const& vars, struct ::stat const& st);

} // namespace zv::services
