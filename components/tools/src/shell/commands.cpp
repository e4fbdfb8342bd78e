/*
 * Registers the shell commands on the binder, each as a name with a handler that decodes its
 * arguments and passes them to the function doing the work. A failed decode returns through TRY
 * before that function is reached. Commands that run a child to its end or wait for the user are
 * bound as blocking, job control and listings as async, and the toggles as sync. No state is held
 * here: the toggles are read and written through unsafe_bash.
 */
#include <tools/shell/claude_cli.hpp>
#include <shell/command/path_arg.hpp>
#include <tools/shell/commands.hpp>
#include <tools/shell/consent.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/git_remote.hpp>
#include <tools/shell/records.hpp>
#include <tools/shell/repair_sources.hpp>

#include <unsafe_bash/store.hpp>

#include <chrono>

namespace zv::tools {

namespace {

    // Passed with each blocking registration, so they all share one wording.
    constexpr std::string_view k_join_text = "task join error : {}";

} // namespace

// The handlers capture nothing, so none depends on `b` or on a local of this function after it
// returns. The quoted names, of commands and of arguments alike, are what callers must send;
// renaming one here breaks them.
void bind_shell_commands(shell::CommandBinder& b)
{
    using shell::CommandCall;

    // Runs last as long as their child or the user's answer: they wait in the blocking pool.
    b.blocking("exec_bash", k_join_text, [](CommandCall& call) -> Result<BashResult> {
        auto args = TRY(call.arg<BashArgs>("args"));
        return exec_bash(args);
    });
    b.blocking("exec_bash_no_sandbox", k_join_text, [](CommandCall& call) -> Result<BashResult> {
        auto args = TRY(call.arg<BashArgs>("args"));
        return exec_bash_no_sandbox(args);
    });
    b.blocking("request_no_sandbox_consent", k_join_text, [](CommandCall& call) -> Result<std::optional<std::string>> {
        auto args = TRY(call.arg<NoSandboxConsentArgs>("args"));
        // The path is tested before the command, so when both hold a NUL the error names
        // project_path. Either way no consent is asked for.
        if (shell::holds_nul(args.project_path))
            return std::unexpected(call.wrap("args", "project_path holds a NUL character"));
        // The user would consent to the text before the NUL; bash would run something else.
        if (shell::holds_nul(args.command))
            return std::unexpected(call.wrap("args", "command holds a NUL character"));
        return request_no_sandbox_consent(args);
    });
    // The first start of a run may wait for the login-shell capture.
    b.blocking("bash_bg_start", k_join_text, [](CommandCall& call) -> Result<BgJobRecord> {
        auto args = TRY(call.arg<BgStartArgs>("args"));
        // Tested before the start, so a refused command leaves no job behind.
        if (shell::holds_nul(args.command))
            return std::unexpected(call.wrap("args", "command holds a NUL character"));
        return bash_bg_start(args);
    });
    // This and the other commands on a single job take the same BgIdArgs; only the function called
    // differs.
    b.async("bash_bg_status", [](CommandCall& call) -> Result<BgJobRecord> {
        auto args = TRY(call.arg<BgIdArgs>("args"));
        return bash_bg_status(args);
    });
    b.async("bash_bg_drain", [](CommandCall& call) -> Result<BgJobRecord> {
        auto args = TRY(call.arg<BgIdArgs>("args"));
        return bash_bg_drain(args);
    });
    b.async("bash_bg_promote", [](CommandCall& call) -> Result<void> {
        auto args = TRY(call.arg<BgIdArgs>("args"));
        return bash_bg_promote(args);
    });
    b.async("bash_bg_kill", [](CommandCall& call) -> Result<void> {
        auto args = TRY(call.arg<BgIdArgs>("args"));
        return bash_bg_kill(args);
    });
    // The repair dashboard's sources: git runs confined, as an argument vector.
    b.async("ke_fix_git_inventory", [](CommandCall& call) -> Result<std::vector<RepairBranchRow>> {
        // The project is optional and passed on as decoded, so the case without one is left to
        // repair_branch_inventory.
        auto project = TRY(call.arg<std::optional<std::string>>("projectPath"));
        return repair_branch_inventory(project);
    });
    b.async("recent_shared_builds", [](CommandCall&) -> Result<std::vector<SharedBuildRow>> {
        // The current time goes in as whole seconds since the epoch, with the fraction cut off.
        return recent_shared_builds(std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count());
    });
    b.async("bash_bg_list", [](CommandCall&) -> Result<std::vector<BgJobRecord>> { return bash_bg_list(); });
    b.async("bash_bg_remove", [](CommandCall& call) -> Result<void> {
        auto args = TRY(call.arg<BgIdArgs>("args"));
        return bash_bg_remove(args);
    });

    // Asks the store on each call, as the other two getters do, instead of keeping a copy that a
    // setter would have to refresh.
    b.sync(
        "unsafe_bash_get_enabled", [](CommandCall&) -> Result<bool> { return unsafe_bash::is_unsafe_bash_enabled(); });
    b.sync("unsafe_bash_set_enabled", [](CommandCall& call) -> Result<void> {
        // A value that does not decode as a boolean returns from the handler here, before the
        // setter runs, so the toggle keeps its state.
        return unsafe_bash::set_unsafe_bash_enabled(TRY(call.arg<bool>("enabled")));
    });
    b.sync("claude_cli_get_enabled", [](CommandCall&) -> Result<bool> { return unsafe_bash::is_claude_cli_enabled(); });
    // Sets the toggle that exec_claude_cli reads at the start of each run, so turning it off
    // refuses later runs and does not stop one already past that check.
    b.sync("claude_cli_set_enabled", [](CommandCall& call) -> Result<void> {
        return unsafe_bash::set_claude_cli_enabled(TRY(call.arg<bool>("enabled")));
    });
    // The two bridges out of the sandbox: they check the toggle and the command, then run it.
    b.blocking("exec_claude_cli", k_join_text, [](CommandCall& call) -> Result<BashResult> {
        auto args = TRY(call.arg<BashArgs>("args"));
        return exec_claude_cli(args);
    });
    b.blocking("exec_git_remote", k_join_text, [](CommandCall& call) -> Result<BashResult> {
        auto args = TRY(call.arg<BashArgs>("args"));
        return exec_git_remote(args);
    });
    // The third toggle, with its own getter and setter in the store, apart from the other two.
    b.sync("git_remote_get_enabled", [](CommandCall&) -> Result<bool> { return unsafe_bash::is_git_remote_enabled(); });
    b.sync("git_remote_set_enabled", [](CommandCall& call) -> Result<void> {
        return unsafe_bash::set_git_remote_enabled(TRY(call.arg<bool>("enabled")));
    });
}

} // namespace zv::tools
