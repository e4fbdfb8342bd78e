#pragma once
// Whether a shell command text would write into a main checkout, read from the text alone with
// fixed regular expressions: the command is neither run nor parsed as a grammar.
#include <core/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct ShellRefusal {
    std::string text;
    bool bypassable { true }; // false for a write into the bypass folder
};

// None: allowed. Fails only when the regular-expression library cannot be opened.
Result<std::optional<ShellRefusal>> analyse_bash_command(std::string_view command,
    std::optional<std::string> const& cwd, std::optional<std::filesystem::path> const& home, uint64_t ttl,
    std::filesystem::path const& bypass_folder);

// The command with its first 50 heredoc bodies removed.
Result<std::string> strip_heredocs(std::string_view command);
// The words of a text that look like absolute paths, quotes removed.
Result<std::vector<std::string>> absolute_path_tokens(std::string_view text);

} // namespace zv::tools
