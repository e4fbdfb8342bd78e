#pragma once
// The two roads by which an agent's command leaves the sandbox on its own: its text is split into
// the words of one simple command, checked against a narrow grammar and rebuilt around the
// program's own path, each word quoted, so no shell ever reads the agent's text.
#include <tools/shell/records.hpp>

#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

// One simple command's words; any shell operator, variable or escape is refused.
Result<std::vector<std::string>> split_simple_command(std::string_view text);
// Each word as one single-quoted bash word.
std::vector<std::string> quote_words(std::vector<std::string> const& words);
// `name` in the PATH folders, then the home's .local/bin and .claude/local, then the fixed folders;
// never a copy inside the project. Must be a regular file the user may run.
std::optional<std::filesystem::path> find_program(std::filesystem::path const& project, std::string_view name);

struct ClaudeWords {
    bool prompt_mode { false };
    bool writes { false }; // --tools names Edit or Write
};
Result<ClaudeWords> check_claude_words(std::vector<std::string> const& words);

struct ClaudeLine {
    std::string line;
    bool writes { false };
};
Result<ClaudeLine> build_claude_command(std::string_view command, std::filesystem::path const& program);

Result<BashResult> exec_claude_cli(BashArgs const& args);

} // namespace zv::tools
