#pragma once
// Closing a working session: the git probe, the recap of a plain folder, and the report of a
// repository's session.
#include <core/error.hpp>
#include <core/json/codec.hpp>
#include <core/json/value.hpp>
#include <shell/command/binder.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zv::checkout {

struct ToolReply {
    bool is_error { false };
    std::string content;
    std::optional<std::string> html;
};

inline auto json_record(json::Tag<ToolReply>)
{
    using namespace zv::json;
    return record<ToolReply>("ToolReply", field("is_error", &ToolReply::is_error),
        field("content", &ToolReply::content), field("html", &ToolReply::html).skip_if_none());
}

// git's whole output with its final line feeds removed; empty when it fails or cannot start.
std::string run_git(std::vector<std::string> const& args, std::filesystem::path const& folder);
bool is_git_work_tree(std::filesystem::path const& folder);
// False without running git for a missing or blank path.
bool checkout_is_git_repo(std::optional<std::string> const& project_path);

std::string utc_timestamp();
std::string utc_date();
// &, <, > and " as entities; the apostrophe stays.
std::string escape_html(std::string_view text);
// After the last '/', else after the last '\', else the whole path.
std::string file_name_of(std::string_view path);

ToolReply simple_checkout(json::Value const& input, std::optional<std::filesystem::path> const& folder);
ToolReply finalize_checkout(json::Value const& input, std::filesystem::path const& folder);
// A blank path counts as none: nothing is written or run in the process's own folder.
ToolReply session_checkout_finalize(json::Value const& input, std::optional<std::string> const& project_path);

// Tests fail the recap's write once its temporary file exists; none goes back to the real one.
void set_recap_write_fault(std::function<std::error_code(std::filesystem::path const&)> fault);

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::checkout
