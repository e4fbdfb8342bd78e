#pragma once
// What the repair dashboard reads of this machine: the repair branches of a repository with their
// worktrees, and the repair builds this back end ran lately.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct RepairBranchRow {
    std::string branch;
    std::optional<std::string> path;
    std::optional<std::string> head;
};

struct SharedBuildRow {
    std::string cmd;
    std::string build_phase;
    std::optional<uint32_t> slot;
    int64_t ts_unix { 0 };
};

inline auto json_record(json::Tag<RepairBranchRow>)
{
    using namespace zv::json;
    return record<RepairBranchRow>("RepairBranchRow", field("branch", &RepairBranchRow::branch),
        field("path", &RepairBranchRow::path), field("head", &RepairBranchRow::head));
}

inline auto json_record(json::Tag<SharedBuildRow>)
{
    using namespace zv::json;
    return record<SharedBuildRow>("SharedBuildRow", field("cmd", &SharedBuildRow::cmd),
        field("build_phase", &SharedBuildRow::build_phase), field("slot", &SharedBuildRow::slot),
        field("ts_unix", &SharedBuildRow::ts_unix));
}

// "is/<slot>-<subject>-<8 hex>".
bool is_repair_branch(std::string_view branch);
// The repository's repair branches with the worktree holding each (or none) and its commit, from
// `git worktree list --porcelain` and the branch list. No repository: nothing.
std::vector<RepairBranchRow> repair_branch_inventory(std::optional<std::string> const& project_path);

// The command runs "ke-fix-build.sh": the name after the start, a blank, ";", "&", "|", "(" or "/",
// and before a blank, the end, ";", "&" or a double quote.
bool is_ke_fix_build_command(std::string_view command);
// A shell job's start and end; only repair builds are kept, with the slot the caller exported
// (KE_FIX_CALLER_SLOT=<n> in the command), else the slot of the repair branch checked out in the
// worktree the job runs in.
void note_shell_job_started(std::string const& job_id, std::string_view command, std::filesystem::path const& cwd = {});
void note_shell_job_finished(std::string const& job_id);
// The repair builds started or ended in the last 1,800 s, oldest first.
std::vector<SharedBuildRow> recent_shared_builds(int64_t now_unix_s);

} // namespace zv::tools
