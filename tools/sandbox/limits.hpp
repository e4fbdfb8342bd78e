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

// Moves the launcher, and so the command's whole tree, into a cgroup the application made for
// the command (its processes and memory bounded there). Returns an error text, empty on success.
std::string join_cgroup(std::string const& folder);

// Resource limits of the command itself: file size, data size per process, and processes where
// the kernel counts them for this user (never for root, whom only the cgroup holds).
// Returns an error text, empty on success.
std::string apply_rlimits(Limits const& limits);

} // namespace zv::sandbox
