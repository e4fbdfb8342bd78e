#include <services/page_paths.hpp>

#include <core/beneath.hpp>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace zv::services {

namespace {

    namespace stdfs = std::filesystem;

    PathRefusal forbidden(std::string_view raw) { return { fmt::format("forbidden path: {}", raw), true }; }

    // The scope, then the deny-list the scoped commands apply, on what the walk reached.
    bool judged(shell::ResolvedScope const& scope, shell::PathVariables const& vars, stdfs::path const& resolved)
    {
        return shell::path_in_scope(scope, vars, resolved) && !fs_permissions::on_deny_list(resolved);
    }

} // namespace

bool trusted_link(shell::PathVariables const& vars, int dir_fd, stdfs::path const& dir, std::string const& name)
{
    // No confined command writes the home folder or a folder holding it: the sandbox refuses
    // them as projects, and a command may write only beneath its project.
    return !zv::fs::entry_replaceable(dir_fd, name) || fs_permissions::path_starts_with(vars.home, dir);
}

std::expected<stdfs::path, PathRefusal> judge_page_path(
    shell::ResolvedScope const& scope, shell::PathVariables const& vars, std::string_view raw)
{
    // The system would cut the path at its first NUL and reach another file.
    if (raw.find('\0') != std::string_view::npos)
        return std::unexpected(forbidden(raw));
    stdfs::path const path { std::string(raw) };
    std::error_code ec;
    auto absolute = path.is_absolute() ? path : stdfs::absolute(path, ec);
    if (ec)
        return std::unexpected(PathRefusal { fmt::format("{}: {}", raw, ec.message()), false });
    auto walked
        = zv::fs::resolve_fixed_links(absolute, [&](int dir_fd, stdfs::path const& dir, std::string const& name) {
              return trusted_link(vars, dir_fd, dir, name);
          });
    if (!walked && walked.error() == ELOOP)
        return std::unexpected(forbidden(raw));
    if (!walked)
        return std::unexpected(PathRefusal { fmt::format("{}: {}", raw, std::strerror(walked.error())), false });
    if (!judged(scope, vars, *walked))
        return std::unexpected(forbidden(raw));
    return *walked;
}

bool denied_by_identity(shell::PathVariables const& vars, struct ::stat const& st)
{
    return fs_permissions::is_home_secret_file(st, vars.home);
}

} // namespace zv::services
