#pragma once
// The cgroups that hold one confined command's whole tree: its processes, and its memory where
// this user may write the memory controller (root, or a delegated subtree).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zv::tools {

struct CommandCgroups {
    std::vector<std::filesystem::path> folders; // the launcher joins each one
    bool processes { false };
    bool memory { false };
};

// Made beneath this process's own cgroups (version 1 or 2), with `processes` and `memory_bytes`
// as their bounds (0: none); those left by a run that is gone are removed first. Nothing where
// no cgroup can be made.
CommandCgroups make_command_cgroups(uint64_t processes, uint64_t memory_bytes);

// The smallest process bound (pids.max) of the cgroups this process lies in, up to their roots.
std::optional<uint64_t> inherited_process_bound();

// Whether the memory controller killed a process of the command for its bound.
bool command_cgroups_ran_out_of_memory(std::vector<std::filesystem::path> const& folders);

// Removed once the command's processes are gone; a few tries while the last ones exit.
void remove_command_cgroups(std::vector<std::filesystem::path> const& folders);

} // namespace zv::tools
