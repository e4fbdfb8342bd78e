/*
 * Reduces a tool call to the one thing to be judged, a shell command or a file path, and builds
 * the shell line that writes a bypass token. A call of another tool, or one lacking the text it
 * needs, gives no subject.
 */
#include <tools/shell/guard_subject.hpp>

#include <algorithm>

namespace zv::tools {

namespace {

std::optional<std::string> non_empty(std::optional<std::string> const& text)
{
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<GuardSubject> guard_subject(GuardArgs const& args, std::optional<std::filesystem::path> const& home)
{
    auto cwd = non_empty(args.cwd);
    if (args.tool == "run_bash") {
        auto command = non_empty(args.command);
        if (!command)
            return std::nullopt;
        return GuardSubject { GuardSubject::Kind::command, *command, cwd };
    }
    if (args.tool != "create_file" && args.tool != "edit_file")
        return std::nullopt;
    auto path = non_empty(args.path);
    if (!path)
        return std::nullopt;
    // With cwd /w, `a/b` gives /w/a/b, and `~/x` gives x in the home. The path is joined as
    // written, so `..` parts stay in it.
    std::filesystem::path target;
    if (home && *path == "~")
        target = *home;
    else if (home && path->starts_with("~/"))
        target = *home / path->substr(2);
    else if (std::filesystem::path(*path).is_absolute())
        target = *path;
    else if (!cwd)
        return std::nullopt;
    else
        target = std::filesystem::path(*cwd) / *path;
    return GuardSubject { GuardSubject::Kind::path, target.string(), cwd };
}

std::optional<std::string> bypass_offer(std::optional<std::string> const& conv_id)
{
    if (!conv_id || conv_id->size() <= 2)
        return std::nullopt;
    // The id is pasted into a single-quoted printf format, so quotes, `%`, backslashes and blanks
    // must not occur in it.
    bool plain = std::all_of(conv_id->begin(), conv_id->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '/' || c == '-';
    });
    if (!plain)
        return std::nullopt;
    return "\n   mkdir -p ~/.kelvra/guard-bypass && printf 'ke_main_ok=<motif>\\nke_guard_session=" + *conv_id
        + "\\n' > ~/.kelvra/guard-bypass/b.token";
}

} // namespace zv::tools
