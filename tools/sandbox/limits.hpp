#pragma once
// The bounds of one confined command: processes, memory, file size.
#include <cstdint>
#include <string>

namespace zv::sandbox {

struct Limits {
    uint64_t processes { 0 }; // 0: none
    uint64_t memory_bytes { 0 };
    uint64_t file_bytes { 0 };
};

// Moves the launcher, and so the command's whole tree, into a pids cgroup of its own beneath its
// current one, where this user may make one (root, or a delegated subtree); empty ones left by
// earlier commands are removed first. False when no such cgroup could be made.
bool join_pids_cgroup(uint64_t processes);

// Resource limits of the command itself: file size, data size per process, and processes where
// the kernel counts them for this user (never for root, whom only the cgroup holds).
// Returns an error text, empty on success.
std::string apply_rlimits(Limits const& limits);

} // namespace zv::sandbox
