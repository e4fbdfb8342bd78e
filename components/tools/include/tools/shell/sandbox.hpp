#pragma once
// What confinement agent commands get on this machine, and how the launcher is asked for it.
#include <core/error.hpp>
#include <tools/shell/nested_repositories.hpp>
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
    // The filter can hand calls to a supervisor that makes them (user notification with file
    // hand-over): without the mount layer, the launcher's guard then holds the repository's seal.
    bool seal_guard { false };
};

// Probed once per process.
SandboxCapabilities sandbox_capabilities();
// Tests pretend another kernel; nullopt goes back to the probe.
void override_sandbox_capabilities(std::optional<SandboxCapabilities> caps);
// The probe's bubblewrap: the first runnable one of `fixed_places`, else the one PATH's absolute
// entries give, when it makes the sandbox's namespaces here (it is run once to see).
std::optional<std::filesystem::path> find_usable_bwrap(
    std::vector<std::filesystem::path> const& fixed_places = { "/usr/bin/bwrap", "/bin/bwrap" });

void set_sandbox_launcher_path(std::filesystem::path path);
// Beside the executable, else in ../bin (the test layout of the build tree).
std::optional<std::filesystem::path> sandbox_launcher_path();

// What the app runs or loads later, unconfined: the executable's folder and the build's bin folder
// (modules, helpers, scripts/), the source tree's scripts/ of internal builds, the folder of the
// speech helper the environment names. Read-only to every confined command, even inside its
// project.
std::vector<std::filesystem::path> sandbox_install_folders();
// Tests place the install elsewhere; nullopt goes back to the real one.
void override_sandbox_install_folders(std::optional<std::vector<std::filesystem::path>> folders);

// The application's own folders (data folder, web-view data): hidden from confined commands and
// never accepted as a worktree. The dot-folder is added on its own.
void set_sandbox_app_folders(std::vector<std::filesystem::path> folders);
// The data folder and those of the same application's other builds beside it (".dev",
// ".bridge", ".slot-<n>"): each holds an invoke key a confined command must not read.
std::vector<std::filesystem::path> data_folders_of_every_build(std::filesystem::path const& data);

// A command's private temporary folder and its cgroups, removed (the folder with everything in
// it) when the last owner lets go.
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
    std::vector<std::filesystem::path> const& cgroups() const { return m_cgroups; }
    void own_cgroups(std::vector<std::filesystem::path> folders) { m_cgroups = std::move(folders); }
    // The command's memory bound killed one of its processes.
    bool ran_out_of_memory() const;
    // What the project's repository held before the command, to name afterwards what the seal
    // cannot hold: a new commondir, submodule or worktree in .git, or a repository the command made.
    void watch_repository(std::filesystem::path const& project);
    // One line for the command's answer, none when it added nothing of the kind.
    std::optional<std::string> repository_additions() const;
    // Something the command's plan keeps in place until the command ends (released after it).
    void hold(std::shared_ptr<void> held) { m_held.push_back(std::move(held)); }
    // The repositories below the project that git outside would enter, as they were before.
    void watch_nested(NestedRepositories nested) { m_nested = std::move(nested); }
    // A file in the app's own run folder where the launcher's guard writes what it refused.
    Result<std::filesystem::path> make_refusal_record();
    std::optional<std::filesystem::path> const& refusal_record() const { return m_record; }
    // Once the command has ended: what it was refused that the answer names whatever the command
    // printed, the guard's refusals and the repositories it made that git outside would enter
    // (refused now: see nested_repositories.hpp).
    std::vector<SandboxBlock> settle();
    // The repositories refusal of settle() alone, while the command still runs: a background
    // job that runs long is judged as it goes, not only at its end.
    std::vector<SandboxBlock> refuse_nested();

private:
    std::vector<std::shared_ptr<void>> m_held;
    std::optional<NestedRepositories> m_nested;
    std::optional<std::filesystem::path> m_record;
    std::filesystem::path m_path;
    std::vector<std::filesystem::path> m_cgroups;
    std::optional<std::filesystem::path> m_project;
    std::vector<std::string> m_repository_before;
};

// Bounds of each confined command, sized to leave builds and test suites alone: processes
// (thousands), memory (a large share of RAM), size of one file (several GB). Memory is bounded per
// process, and for the command as a whole where its cgroup holds the memory controller.
struct SandboxLimits {
    uint64_t processes { 0 };
    uint64_t memory_bytes { 0 };
    uint64_t file_bytes { 0 };
    bool memory_per_command { false };
};

// The bounds in force: the planned ones, lowered to what this process inherited (its own
// resource limits, the process bound of the cgroups above it).
SandboxLimits sandbox_limits();
// Tests set small bounds; nullopt goes back to the defaults.
void override_sandbox_limits(std::optional<SandboxLimits> limits);

// Which bound stopped a confined command or one of its children, read from its exit code and
// error output (a process killed for its file size, a refused fork, a refused allocation), or
// from its cgroup (`out_of_memory`: a process killed for the command's memory bound). A command
// that still ended with 0 is named only from the kill signals: the cgroup's, and the shell's line
// for a child killed for its file size.
std::optional<SandboxBlock> classify_limit_failure(
    int32_t exit_code, std::string_view stderr_text, SandboxLimits const& limits, bool out_of_memory = false);

// A refusal as the command's error output names it: "sandbox : " and the refusal, its detail in brackets.
std::string refusal_line(SandboxBlock const& refused);

// A write the repository seal refused (configuration, hooks, attributes, commondir of the
// project's .git), named with its path in the repository.
std::optional<SandboxBlock> classify_seal_failure(int32_t exit_code, std::string_view stderr_text);

struct SandboxPlan {
    std::filesystem::path launcher;
    std::optional<std::filesystem::path> bwrap; // none: Landlock and seccomp only
    bool landlock { false };
    bool seccomp { false };
    bool seal_guard { false };
    std::vector<std::filesystem::path> writable_dirs;
    std::vector<std::filesystem::path> writable_files;
    std::vector<std::filesystem::path> readable_files; // files and folders
    std::vector<std::filesystem::path> hidden;
    std::vector<std::filesystem::path> kept;
    // Read-only though the folder around them stays writable: the project repository's own
    // configuration, hooks and attributes. Held by the mount layer, else by the launcher's guard.
    std::vector<std::filesystem::path> sealed;
    // Listed without the names of the hidden entries in them: the configuration roots, where the
    // image-key folder lies. Held by the mount layer only.
    std::vector<std::filesystem::path> unlisted;
    SandboxLimits limits;
    // Owns the command's cgroups too, which the launcher joins.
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

// What in the repository at `project` would make git run a program: configuration (the
// worktree's too), hooks, attributes, commondir, the submodules' own configuration. Missing hooks
// folder, attribute and worktree configuration files are made empty, so that a command cannot
// plant them, and taken away again when the last holder of `placeholders` lets go. Empty when
// `project/.git` is no folder.
struct RepositorySeal {
    std::vector<std::filesystem::path> paths;
    std::vector<std::shared_ptr<void>> placeholders;
};
RepositorySeal seal_git_repository(std::filesystem::path const& project);

// Secret locations as the plan hides them: the home's table, the application folders, the
// runtime folder with the user's service sockets.
std::vector<std::filesystem::path> sandbox_hidden_paths();

// The launcher's arguments for running `program args...` under the plan.
std::vector<std::string> sandbox_launcher_args(
    SandboxPlan const& plan, std::string const& program, std::vector<std::string> const& args);

// Variables a confined command must not receive: they lead to the user's session services.
std::vector<std::string> sandbox_scrubbed_variables();

} // namespace zv::tools
