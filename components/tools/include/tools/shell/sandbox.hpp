#pragma once
// What confinement agent commands get on this machine, and how the launcher is asked for it.
#include <core/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::tools {

struct SandboxCapabilities {
    int landlock_abi { 0 }; // 0: no Landlock
    bool seccomp { false };
};

enum class NetConfinement { none, landlock, seccomp };

// Probed once per process.
SandboxCapabilities sandbox_capabilities();
// Tests pretend another kernel; nullopt goes back to the probe.
void override_sandbox_capabilities(std::optional<SandboxCapabilities> caps);

void set_sandbox_launcher_path(std::filesystem::path path);
// Beside the executable, else in ../bin (the test layout of the build tree).
std::optional<std::filesystem::path> sandbox_launcher_path();

struct SandboxPlan {
    std::filesystem::path launcher;
    bool fs_landlock { false };
    NetConfinement net { NetConfinement::none };
    std::vector<std::filesystem::path> writable_dirs;
    std::vector<std::filesystem::path> writable_files;
};

// The plan for one confined run: writes beneath the canonical project, its git worktrees and the
// sandbox's private temporary folder, plus the run's own capture files. nullopt when the kernel
// offers neither Landlock nor seccomp (the run goes unconfined; one warning per process).
Result<std::optional<SandboxPlan>> plan_sandbox(
    std::filesystem::path const& project, std::vector<std::filesystem::path> const& capture_files);

// Folders of the linked git worktrees of a repository, read from .git/worktrees/*/gitdir.
std::vector<std::filesystem::path> git_worktrees_of(std::filesystem::path const& project);

// The launcher's arguments for running `program args...` under the plan.
std::vector<std::string> sandbox_launcher_args(
    SandboxPlan const& plan, std::string const& program, std::vector<std::string> const& args);

} // namespace zv::tools
