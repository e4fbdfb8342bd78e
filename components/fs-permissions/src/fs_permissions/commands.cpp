/*
 * Connects the page's four permission commands to their bodies: each handler reads its arguments,
 * calls the matching fs_permissions_* function and returns ready-made JSON text. TRY leaves the
 * handler at the first error, so a bad argument stops a command before the grants are touched.
 * Grant alone takes a single "input" object and checks both its paths before going on.
 */
#include <fs_permissions/commands.hpp>
#include <shell/command/path_arg.hpp>
#include <fs_permissions/grant_commands.hpp>

#include <core/json/codec.hpp>

#include <fmt/format.h>

namespace zv::fs_permissions {

// These field names are the keys of the "input" object and must match what the page sends.
inline auto json_record(json::Tag<GrantInput>)
{
    using namespace json;
    return record<GrantInput>("GrantInput", field("project_path", &GrantInput::project_path),
        field("target_path", &GrantInput::target_path), field("kind", &GrantInput::kind));
}

namespace {

    // The longest path the system takes whole.
    constexpr size_t k_path_max = 4096;

    // Grants are checked against canonical paths later: each path must be one the system can
    // hold as it is, absolute (the project's may be empty: no project).
    Result<void> check_grant_path(shell::CommandCall const& call, std::string_view field, std::string const& value, bool empty_allowed)
    {
        // Names the field at fault, as in "input.target_path: expected an absolute path (starting
        // with /)".
        auto refuse = [&](std::string_view rule) -> Result<void> {
            return std::unexpected(call.wrap("input", fmt::format("input.{}: {}", field, rule)));
        };
        // System calls end a path at its first NUL, so the path checked and the path opened could
        // differ.
        if (shell::holds_nul(value))
            return refuse("path holds a NUL character");
        if (value.size() > k_path_max)
            return refuse(fmt::format("expected at most {} bytes", k_path_max));
        // A relative path would depend on the current folder of the process. Empty passes only
        // where the caller allows it.
        if (!value.starts_with('/') && !(empty_allowed && value.empty()))
            return refuse("expected an absolute path (starting with /)");
        return {};
    }

    // The text is already JSON; RawJson carries it as it is.
    json::RawJson grants_reply(ProjectGrants const& grants) { return { grants_to_reply_json(grants) }; }

} // namespace

void bind_commands(shell::CommandBinder& binder)
{
    binder.async("fs_permissions_evaluate", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto project = TRY(shell::path_arg<std::optional<std::string>>(call, "projectPath"));
        auto target = TRY(shell::path_arg<std::string>(call, "targetPath"));
        // An absent project stays nullopt, which skips the grants and leaves only denial or a
        // request for consent.
        auto verdict
            = fs_permissions_evaluate(project ? std::optional<std::string_view>(*project) : std::nullopt, target);
        return json::RawJson { serialize_fs_permission_verdict(verdict) };
    });

    binder.async("fs_permissions_grant", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto input = TRY(call.arg<GrantInput>("input"));
        TRY(check_grant_path(call, "project_path", input.project_path, true));
        TRY(check_grant_path(call, "target_path", input.target_path, false));
        return grants_reply(TRY(fs_permissions_grant(input)));
    });

    binder.async("fs_permissions_revoke", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto project = TRY(shell::path_arg<std::string>(call, "projectPath"));
        // The target goes on as text without being resolved, so an entry can still be named after
        // its file is gone.
        auto target = TRY(shell::path_arg<std::string>(call, "targetPath"));
        auto kind = TRY(call.arg<std::string>("kind"));
        return grants_reply(TRY(fs_permissions_revoke(project, target, kind)));
    });

    binder.async("fs_permissions_list", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto project = TRY(shell::path_arg<std::string>(call, "projectPath"));
        return grants_reply(fs_permissions_list(project));
    });
}

} // namespace zv::fs_permissions
