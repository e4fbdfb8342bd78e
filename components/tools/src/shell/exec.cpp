/*
 * Runs bash commands in or out of the sandbox and manages background jobs. The one-shot entry
 * points meet in run_common, which checks the arguments and picks a road: without an id,
 * direct_road spawns the child and reads its pipes itself; with one, exec_select_loop starts a
 * background job and waits for its end, a promotion or the deadline. The bash_bg functions act on
 * the same jobs by id, so bash_bg_promote can end a wait in exec_select_loop. A job's state is
 * read and changed under its mutex. Runs asked to leave the sandbox pass check_no_sandbox_allowed
 * first, except through run_bash_process.
 */
#include <tools/shell/bash_command.hpp>
#include <tools/shell/confined_runs.hpp>
#include <tools/shell/consent.hpp>
#include <tools/shell/exec.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/shell_discovery.hpp>
#include <tools/shell/utf8_lossy.hpp>

#include <timing/native_spans.hpp>
#include <unsafe_bash/store.hpp>

#include <chrono>
#include <fmt/format.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    constexpr uint64_t k_default_timeout_ms = 30'000;
    constexpr uint64_t k_max_timeout_ms = 120'000;

    struct Prepared {
        std::filesystem::path project;
        std::filesystem::path cwd;
        uint64_t timeout_ms;
    };

    Result<Prepared> prepare(
        std::string const& project_path, std::optional<std::string> const& cwd, std::optional<uint64_t> timeout_ms)
    {
        std::error_code ec;
        if (project_path.empty() || !std::filesystem::is_directory(project_path, ec))
            return make_error("project_path invalide : " + project_path);
        TRY(check_shell_available());
        // The timeout is capped and not refused: none gives 30000 ms, and 200000 gives 120000.
        return Prepared { project_path, resolve_msys_cwd(project_path, cwd),
            std::min(timeout_ms.value_or(k_default_timeout_ms), k_max_timeout_ms) };
    }

    std::string timeout_text(uint64_t ms) { return fmt::format("timeout après {} ms", ms); }

    // `refusals`: what the sandbox recorded refusing, named even when the command went on to end with 0.
    std::optional<SandboxBlock> classify_if_blocked(bool sandbox_used, int32_t exit_code, std::string const& command,
        std::string const& out, std::string const& err, bool classifier, bool out_of_memory,
        std::vector<SandboxBlock> const& refusals)
    {
        if (!sandbox_used)
            return std::nullopt;
        // The order sets which cause is reported when several apply: a resource limit first, then
        // a seal, then a recorded refusal, and last a guess from the output text.
        if (auto limit = classify_limit_failure(exit_code, err, sandbox_limits(), out_of_memory))
            return limit;
        if (auto seal = classify_seal_failure(exit_code, err))
            return seal;
        if (!refusals.empty())
            return refusals.front();
        // Comes after the recorded refusals, which count even on success; the text of a command
        // that ended with 0 is not searched for signs of a block.
        if (exit_code == 0)
            return std::nullopt;
        return classify_sandbox_failure(command, out, err, classifier);
    }

    Result<BashResult> direct_road(BashArgs const& args, Prepared const& prep, bool sandbox, bool classifier)
    {
        auto cwd_capture = TRY(make_cwd_capture_path());
        auto cpu_capture = TRY(make_cpu_capture_path());
        auto label = fmt::format("bash-{}", next_capture_number());
        // Both last until the function returns: `run` keeps repository holds away from the
        // project, and plan->tmp is still questioned after the child has ended.
        std::optional<SandboxPlan> plan;
        std::optional<ConfinedRun> run;
        if (sandbox) {
            // Blocks while a RepositoryHold overlaps the project. The deadline is set later, after
            // the spawn, so this wait does not use up the command's time.
            run.emplace(prep.project);
            plan = TRY(plan_sandbox(prep.project, { cwd_capture, cpu_capture }));
        }
        auto spec = build_bash_command(plan, prep.cwd, args.command, cwd_capture, cpu_capture);
        auto child = spawn_child(spec);
        if (!child)
            return make_error("spawn : " + child.error().message);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(prep.timeout_ms);
        auto outcome = read_child_pipes(*child, deadline);
        if (std::holds_alternative<PipesTimedOut>(outcome)) {
            kill_process_tree(*child);
            (void)child->wait();
            return make_error(timeout_text(prep.timeout_ms));
        }
        auto& done = std::get<PipesDone>(outcome);
        if (!done.exit)
            return make_error("wait : " + done.exit.error().message);
        BashResult result;
        result.stdout_text = truncate_exec_output(done.out);
        result.stderr_text = truncate_exec_output(done.err);
        result.exit_code = static_cast<int32_t>(*done.exit);
        result.cwd = read_cwd_capture(cwd_capture, prep.project);
        result.cpu_sample = read_cpu_capture(cpu_capture, label);
        result.sandbox_used = plan.has_value();
        // Settled once and kept, because the same list serves the classification and the lines
        // added to stderr.
        auto refusals = plan ? plan->tmp->settle() : std::vector<SandboxBlock> {};
        // Done before the refusal lines are appended, so the classifier judges the command's own
        // output and not text added here.
        result.sandbox_blocked = classify_if_blocked(result.sandbox_used, result.exit_code, args.command,
            result.stdout_text, result.stderr_text, classifier, plan && plan->tmp->ran_out_of_memory(), refusals);
        // A newline goes in front only when the text lacks one at its end: "abc" becomes "abc",
        // the refusal line and a final newline, while empty stderr gets no blank line.
        for (auto const& refused : refusals)
            result.stderr_text += (result.stderr_text.empty() || result.stderr_text.ends_with('\n') ? "" : "\n")
                + refusal_line(refused) + "\n";
        if (auto added = plan ? plan->tmp->repository_additions() : std::nullopt)
            result.stderr_text
                += (result.stderr_text.empty() || result.stderr_text.ends_with('\n') ? "" : "\n") + *added + "\n";
        result.shell = detect_fallback_shell();
        return result;
    }

    // Answers for a job that goes on running: the output so far is copied under the job's lock,
    // and the caller follows the rest through bg_id.
    BashResult promoted_answer(BgJob& job, std::string const& id)
    {
        BgJobRecord record;
        {
            std::lock_guard lock(job.mutex);
            record = clone_bg_job_record(job);
        }
        BashResult result;
        result.stdout_text = record.stdout_text;
        result.stderr_text = record.stderr_text;
        // No exit code is known yet, so -1 stands in, with `interrupted` and `promoted_to_bg`
        // telling this case from a failed command.
        result.exit_code = -1;
        result.interrupted = true;
        result.promoted_to_bg = true;
        result.sandbox_used = record.sandbox;
        result.bg_id = id;
        result.shell = detect_fallback_shell();
        return result;
    }

    Result<BashResult> exec_select_loop(BashArgs const& args, Prepared const& prep, bool sandbox, bool classifier)
    {
        // Needs args.id to be set; run_common takes this road only then.
        auto const& id = *args.id;
        auto cwd_capture = TRY(make_cwd_capture_path());
        auto job = TRY(
            spawn_bg_job(BgSpawn { id, args.command, args.conv_id, prep.project, prep.cwd, sandbox, cwd_capture }));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(prep.timeout_ms);
        enum class Woken { done, promoted, timer } woken;
        {
            std::unique_lock lock(job->mutex);
            // The wait compares the counter with its value here: a promotion taking it from 0 to 1
            // ends the wait, while a spurious wake-up leaves both conditions false and the wait
            // goes on.
            uint64_t promotes = job->promote_count;
            bool signalled = job->changed.wait_until(
                lock, deadline, [&] { return job->status != BgJobStatus::running || job->promote_count != promotes; });
            if (!signalled)
                woken = Woken::timer;
            else
                woken = job->status != BgJobStatus::running ? Woken::done : Woken::promoted;
        }
        // With promote_on_timeout set, reaching the deadline leaves the job running in the
        // background; otherwise the job is stopped below. The promoted answer carries no final
        // folder, so the capture file is dropped.
        if (woken == Woken::promoted || (woken == Woken::timer && args.promote_on_timeout.value_or(false))) {
            ::unlink(cwd_capture.c_str());
            return promoted_answer(*job, id);
        }
        if (woken == Woken::timer) {
            ::unlink(cwd_capture.c_str());
            bool send = false;
            {
                std::lock_guard lock(job->mutex);
                // The request is taken under the lock but sent after it is released; bash_bg_kill
                // does the same, and whichever call gets true does the sending.
                send = take_kill_request(*job);
            }
            if (send)
                send_kill_request(*job);
            // The job leaves the list, and the caller gets the timeout error in place of a record
            // to follow.
            remove_bg_job(id);
            return make_error(timeout_text(prep.timeout_ms));
        }
        BgJobRecord record;
        bool out_of_memory = false;
        std::vector<SandboxBlock> refusals;
        {
            // The record, the memory flag and the refusals are copied under one lock, so they
            // describe the same moment of the job.
            std::lock_guard lock(job->mutex);
            record = clone_bg_job_record(*job);
            out_of_memory = job->out_of_memory;
            refusals = job->refusals;
        }
        remove_bg_job(id);
        BashResult result;
        result.cwd = read_cwd_capture(cwd_capture, prep.project);
        // A job that finished without an exit code is reported as -1.
        result.exit_code = record.exit_code.value_or(-1);
        result.stdout_text = record.stdout_text;
        result.stderr_text = record.stderr_text;
        result.cpu_sample = record.cpu_sample;
        result.sandbox_used = record.sandbox;
        result.sandbox_blocked = classify_if_blocked(record.sandbox, result.exit_code, args.command,
            result.stdout_text, result.stderr_text, classifier, out_of_memory, refusals);
        result.shell = detect_fallback_shell();
        result.bg_id = id;
        return result;
    }

    Result<BashResult> run_common(BashArgs const& args, bool sandbox, bool classifier)
    {
        auto prep = TRY(prepare(args.project_path, args.cwd, args.timeout_ms));
        // Both roads run inside the timing span, so for a job with an id the span covers the wait
        // as well as the spawn.
        return timing::spawn_with_span("spawn.bash", [&] {
            return args.id ? exec_select_loop(args, prep, sandbox, classifier) : direct_road(args, prep, sandbox, classifier);
        });
    }

} // namespace

std::string truncate_exec_output(std::string_view bytes)
{
    // Output of exactly the cap passes without a notice. Beyond it the cut is made in bytes,
    // possibly inside a character, which is why the conversion to UTF-8 comes after the cut. The
    // notice gives the size before the cut.
    if (bytes.size() <= k_exec_output_cap)
        return utf8_lossy(bytes);
    return utf8_lossy(bytes.substr(0, k_exec_output_cap))
        + fmt::format("\n\n[output tronqué : {} bytes au total, {} affichés]", bytes.size(), k_exec_output_cap);
}

Result<BashResult> exec_bash(BashArgs const& args) { return run_common(args, true, args.sandbox_network_classifier); }

// Runs outside the sandbox without asking for consent or looking at the switch, so a caller must
// have made its own checks, as exec_git_remote does.
Result<BashResult> run_bash_process(BashArgs const& args) { return run_common(args, false, true); }

// Either the stored switch or a matching nonce is enough; with the switch on, a missing or wrong
// nonce does not stop the run.
static Result<void> check_no_sandbox_allowed(
    std::optional<std::string> const& nonce, std::string const& command, std::string const& project_path)
{
    bool allowed = unsafe_bash::is_unsafe_bash_enabled();
    // A valid nonce is used up even when the switch alone would allow the run.
    if (nonce && consume_no_sandbox_consent(*nonce, command, project_path))
        allowed = true;
    if (!allowed)
        return make_error("unsafe_disabled: autorisation ponctuelle native ou toggle Bash hors sandbox requis");
    return {};
}

Result<BashResult> exec_bash_no_sandbox(BashArgs const& args)
{
    // The nonce is spent before the project and shell are checked, so a run that fails on those
    // needs a new consent.
    TRY(check_no_sandbox_allowed(args.no_sandbox_nonce, args.command, args.project_path));
    return run_common(args, false, args.sandbox_network_classifier);
}

Result<BgJobRecord> bash_bg_start(BgStartArgs const& args)
{
    // A job leaves the sandbox only through the same gate as a one-shot command.
    bool sandbox = args.sandbox.value_or(true);
    if (!sandbox)
        TRY(check_no_sandbox_allowed(args.no_sandbox_nonce, args.command, args.project_path));
    // prepare serves here for its checks and the working folder; the default timeout it fills in
    // is not passed to the job.
    auto prep = TRY(prepare(args.project_path, args.cwd, std::nullopt));
    auto job = TRY(spawn_bg_job(
        BgSpawn { args.id, args.command, args.conv_id, prep.project, prep.cwd, sandbox, std::nullopt }));
    std::lock_guard lock(job->mutex);
    return clone_bg_job_record(*job);
}

Result<BgJobRecord> bash_bg_status(BgIdArgs const& args)
{
    // An empty conversation id counts as none, and the job is then looked up by its id alone.
    bool scoped = args.conv_id && !args.conv_id->empty();
    auto job = TRY(scoped ? find_conv_bg_job(args.id, *args.conv_id) : find_bg_job(args.id));
    std::lock_guard lock(job->mutex);
    return clone_bg_job_record(*job);
}

Result<BgJobRecord> bash_bg_drain(BgIdArgs const& args)
{
    auto job = TRY(find_bg_job(args.id));
    std::lock_guard lock(job->mutex);
    // Marked under the same lock as the copy, so no output can slip in between the text returned
    // and the mark.
    job->injected = true;
    return clone_bg_job_record(*job);
}

Result<void> bash_bg_promote(BgIdArgs const& args)
{
    auto job = TRY(find_bg_job(args.id));
    std::lock_guard lock(job->mutex);
    job->promoted_mid_exec = true;
    // The counter is what exec_select_loop watches; without the increment, the notification would
    // wake it only to wait again.
    ++job->promote_count;
    job->changed.notify_all();
    return {};
}

Result<void> bash_bg_kill(BgIdArgs const& args)
{
    auto found = find_bg_job(args.id);
    // An id missing from the list may still name a job that stop_unlisted_job can stop; if that
    // fails too, the lookup error is returned below.
    if (!found && stop_unlisted_job(args.id))
        return {};
    auto job = TRY(std::move(found));
    bool send = false;
    {
        std::lock_guard lock(job->mutex);
        send = take_kill_request(*job);
    }
    // When the request was not granted, nothing is sent and the call still succeeds, so asking
    // twice is no error.
    if (send)
        send_kill_request(*job);
    return {};
}

std::vector<BgJobRecord> bash_bg_list() { return list_bg_jobs(); }

Result<void> bash_bg_remove(BgIdArgs const& args)
{
    remove_bg_job(args.id);
    return {};
}

} // namespace zv::tools
