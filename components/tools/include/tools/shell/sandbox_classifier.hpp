#pragma once
// Reads what a confined command printed and tells whether, and how, the sandbox blocked it.
#include <optional>
#include <string>
#include <string_view>

namespace zv::tools {

enum class SandboxBlockKind { network, filesystem_write, other };

struct SandboxBlock {
    SandboxBlockKind kind { SandboxBlockKind::other };
    std::string description;
    std::string detail;
    bool operator==(SandboxBlock const&) const = default;
};

std::optional<SandboxBlock> classify_sandbox_failure(std::string_view command, std::string_view stdout_text,
    std::string_view stderr_text, bool sandbox_network_classifier);
std::optional<SandboxBlock> classify_sandbox_output(std::string_view command, std::string_view text, bool extended);

// Shared steps, exposed for their own tests.
std::optional<std::string> extract_error_path(std::string_view text);
std::string first_lines_excerpt(std::string_view text);
std::string unicode_lower(std::string_view text);

} // namespace zv::tools
