#pragma once
// `peek_project`: the documentation index, the agents' memory file and a short git view.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct PeekArgs {
    std::string project_path;
};

struct MemoryFile {
    std::string path;
    std::string content;
};

struct DocRef {
    std::string path;
    std::string subject;
};

struct CommitLine {
    std::string hash;
    std::string subject;
};

struct GitPeek {
    std::string status_short;
    std::vector<CommitLine> commits;
};

struct ProjectPeek {
    std::optional<MemoryFile> memory_file;
    std::vector<DocRef> refs;
    std::vector<DocRef> recent_logs;
    std::optional<GitPeek> git;
    std::string project_root;
};

std::vector<DocRef> parse_index_section(std::string_view text, std::string_view heading, size_t limit);
// git's trimmed standard output, run confined; nothing when it cannot be confined here, cannot
// start or fails.
std::optional<std::string> run_git_capture(std::string const& folder, std::vector<std::string> const& args);
std::expected<ProjectPeek, std::string> build_project_peek(std::string_view project_path);

std::string serialize_project_peek(ProjectPeek const& peek);

} // namespace zv::tools
