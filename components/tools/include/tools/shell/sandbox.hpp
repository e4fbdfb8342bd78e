#pragma once
// What confinement agent commands get on this machine, and how the launcher is asked for it.
#include <core/error.hpp>
#include <tools/shell/sandbox_classifier.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::tools {

struct SandboxCapabilities {
    int landlock_abi { 0 }; // 0: no Landlock
    bool seccomp { false };
    // A bubblewrap that can make the namespaces here; none when user namespaces are off.
    std::optional<std::filesystem::path> bwrap;
};

// Probed once per process.
SandboxCapabilities sandbox_capabilities();
// Tests pretend another kernel; nullopt goes back to the probe.
void override_sandbox_capabilities(std::optional<SandboxCapabilities> caps);

void set_sandbox_launcher_path(std::filesystem::path path);
// Beside the executable, else in ../bin (the test layout of the build tree).
std::optional<std::filesystem::path> sandbox_launcher_path();

// The application's own folders (data folder, web-view data): hidden from confined commands and
// never accepted as a worktree. The dot-folder is added on its own.
void set_sandbox_app_folders(std::vector<std::filesystem::path> folders);

// A command's private temporary folder, removed with everything in it when the last owner lets go.
class CommandTmp {
public:
    explicit CommandTmp(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    CommandTmp(CommandTmp const&) = delete;
    CommandTmp& operator=(CommandTmp const&) = delete;
    ~CommandTmp();
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Bounds of each confined command, sized to leave builds and test suites alone: processes
// (thousands), memory per process (a large share of RAM), size of one file (several GB).
struct SandboxLimits {
    uint64_t processes { 0 };
    uint64_t memory_bytes { 0 };
    uint64_t file_bytes { 0 };
};

SandboxLimits sandbox_limits();
// Tests set small bounds; nullopt goes back to the defaults.
void override_sandbox_limits(std::optional<SandboxLimits> limits);

// Which bound stopped a confined command that failed, read from its exit code and error
// output (a process killed for its file size, a refused fork, a refused allocation).
std::optional<SandboxBlock> classify_limit_failure(
    int32_t exit_code, std::string_view stderr_text, SandboxLimits const& limits);

struct SandboxPlan {
    std::filesystem::path launcher;
    std::optional<std::filesystem::path> bwrap; // none: Landlock and seccomp only
    bool landlock { false };
    bool seccomp { false };
    std::vector<std::filesystem::path> writable_dirs;
    std::vector<std::filesystem::path> writable_files;
    std::vector<std::filesystem::path> readable_files; // files and folders
    std::vector<std::filesystem::path> hidden;
    std::vector<std::filesystem::path> kept;
    // Read-only though the folder around them stays writable: the project repository's own
    // configuration, hooks and attributes. Held by the mount layer only.
    std::vector<std::filesystem::path> sealed;
    SandboxLimits limits;
    std::shared_ptr<CommandTmp> tmp;
};

// What confinement is left out on a machine with `caps`, as the log says it: nullopt with every
// layer; the unconfined text with neither bubblewrap nor Landlock (seccomp alone guards no file).
std::optional<std::string> sandbox_warning(SandboxCapabilities const& caps);

// The plan for one confined run: writes beneath the canonical project (when there is one), its
// accepted worktrees and a fresh private temporary folder, plus the run's own capture files;
// the secret locations hidden; the start-up files and switches kept read-only. nullopt when the
// machine offers neither bubblewrap nor Landlock (the run goes unconfined; one warning per process).
Result<std::optional<SandboxPlan>> plan_sandbox(
    std::optional<std::filesystem::path> const& project, std::vector<std::filesystem::path> const& capture_files);

// The linked git worktrees of a repository that may be written: each named by
// .git/worktrees/<name>/gitdir, whose own .git file points back to that same folder, and which is
// neither /, the home folder, a folder holding the project, nor an application folder.
std::vector<std::filesystem::path> git_worktrees_of(std::filesystem::path const& project);

// What in the repository at `project` would make git run a program: configuration, hooks,
// attributes, the submodules' own configuration. Missing hooks folder and attribute files are
// made empty, so that a command cannot plant them. Empty when `project/.git` is no folder.
std::vector<std::filesystem::path> git_sealed_paths(std::filesystem::path const& project);

// Secret locations as the plan hides them: the home's table, the application folders, the
// runtime folder with the user's service sockets.
std::vector<std::filesystem::path> sandbox_hidden_paths();

// The launcher's arguments for running `program args...` under the plan.
std::vector<std::string> sandbox_launcher_args(
    SandboxPlan const& plan, std::string const& program, std::vector<std::string> const& args);

// Variables a confined command must not receive: they lead to the user's session services.
std::vector<std::string> sandbox_scrubbed_variables();

} // namespace zv::tools
