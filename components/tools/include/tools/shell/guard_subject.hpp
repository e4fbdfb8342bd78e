#pragma once
// What the worktree guard is asked to judge: the rules applied before any judging, so a call
// that has nothing to judge is allowed without reading the bypass tokens.
#include <tools/shell/records.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zv::tools {

struct GuardSubject {
    enum class Kind { command, path };
    Kind kind { Kind::command };
    std::string text; // the command line, or the target path (absolute once resolved)
    std::optional<std::string> cwd; // none for an absent or empty `cwd`
};

// None: the verdict is allow at once. `home` resolves "~" and "~/..." paths.
std::optional<GuardSubject> guard_subject(GuardArgs const& args, std::optional<std::filesystem::path> const& home);

// The line a deny reason ends with, offering the bypass token bound to this conversation; none
// unless the id is longer than two characters of ASCII letters, digits and . _ / -, which keeps
// the offered command safe to paste.
std::optional<std::string> bypass_offer(std::optional<std::string> const& conv_id);

} // namespace zv::tools
