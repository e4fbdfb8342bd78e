#pragma once
// The wrapped child that runs one agent command.
#include <tools/shell/process.hpp>
#include <tools/shell/sandbox.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::tools {

// The wrapper script: with a CPU capture the command runs timed in a subshell whose EXIT trap
// records the folder it ended in; without one, the command runs directly.
std::string bash_script(std::string_view command, std::optional<std::filesystem::path> const& cwd_capture,
    std::optional<std::filesystem::path> const& cpu_capture);

// True when `path` is `root` or lies beneath it, compared name by name.
bool is_within_folder(std::filesystem::path const& path, std::filesystem::path const& root);
// A path as an answer names it: relative to the project when it lies inside, else whole.
std::string path_in_answer(std::filesystem::path const& path, std::filesystem::path const& project);

// A path as one single-quoted shell word.
std::string shell_single_quote(std::string_view text);

// The home's .cargo/bin, then the process PATH, each folder once, first occurrence kept.
std::string build_child_path();
std::string build_child_path_from(
    std::optional<std::filesystem::path> const& home, std::optional<std::string> const& path);

// The folder a command runs in: the requested one when it is an existing folder inside the
// canonical project (a relative one is taken from the project), else the project itself.
std::filesystem::path resolve_msys_cwd(
    std::filesystem::path const& project, std::optional<std::string> const& requested);

// Turns `spec` into the launcher confining it under `plan`: a private TMPDIR, and none of the
// variables leading to the user's session services.
void confine_child(ChildSpec& spec, SandboxPlan const& plan);

// Runs a program the back end itself needs in a project (git for the peek) confined, with no
// write right but its private temporary folder. nullopt when it cannot be confined on this
// machine, does not start, or outlasts `timeout` (then its tree is ended). `env_remove` names
// variables of the app's own environment the program must not inherit.
std::optional<PipesDone> run_confined_program(std::filesystem::path const& cwd, std::string const& program,
    std::vector<std::string> const& args, std::chrono::milliseconds timeout,
    std::vector<std::pair<std::string, std::string>> const& env = {}, std::vector<std::string> const& env_remove = {});

// `sandbox` set: the child is the launcher confining bash under that plan.
ChildSpec build_bash_command(std::optional<SandboxPlan> const& sandbox, std::filesystem::path const& cwd,
    std::string_view command, std::optional<std::filesystem::path> const& cwd_capture,
    std::optional<std::filesystem::path> const& cpu_capture);

} // namespace zv::tools
