#include <tools/shell/bash_command.hpp>
#include <tools/shell/bg_jobs.hpp>
#include <tools/shell/confined_runs.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/repair_sources.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/tool_process_events.hpp>
#include <tools/shell/utf8_lossy.hpp>

#include <core/paths.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace zv::tools {

namespace {

    constexpr auto k_pump_grace = std::chrono::seconds(2);
    constexpr auto k_nested_interval = std::chrono::seconds(1);

    std::mutex g_registry_mutex;
    std::map<std::string, std::shared_ptr<BgJob>> g_registry;

    // The waiters still running. Never destroyed: a waiter may end while the process exits.
    struct Waiters {
        std::mutex mutex;
        std::condition_variable ended;
        size_t running { 0 };
    };
    Waiters& waiters()
    {
        static auto* w = new Waiters;
        return *w;
    }
    struct WaiterCount {
        WaiterCount()
        {
            std::lock_guard lock(waiters().mutex);
            ++waiters().running;
        }
        ~WaiterCount()
        {
            std::lock_guard lock(waiters().mutex);
            --waiters().running;
            waiters().ended.notify_all();
        }
    };

    nlohmann::json json_or_null(std::optional<std::string> const& v)
    {
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    }

    struct WaiterContext {
        Child child;
        std::shared_ptr<BgJob> job;
        std::filesystem::path cpu_capture;
        std::optional<std::string> conv_id;
        std::string command_sha;
        int child_pid;
        // The confined job's temporary folder, removed once the job has ended.
        std::shared_ptr<CommandTmp> tmp;
        SandboxLimits limits;
        std::shared_ptr<ConfinedRun> run;
    };

    void pump_ready(WaiterContext& ctx, pollfd const& fd, JobStream stream)
    {
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n > 0) {
            append_job_output(*ctx.job, stream, std::string_view(buf, static_cast<size_t>(n)));
        } else if (n == 0 || errno != EINTR) {
            stream == JobStream::out ? ctx.child.close_stdout() : ctx.child.close_stderr();
        }
    }

    // The job's pumps and waiter in one thread: reads both pipes, waits for the end or the kill
    // request, gives the pipes a short grace, then makes the final update and the exit records.
    void run_bg_job_waiter(WaiterContext ctx, std::shared_ptr<WaiterCount> counted)
    {
        set_current_thread_name("bg-job-waiter");
        auto& child = ctx.child;
        std::optional<int> exit;
        bool killed = false;
        std::optional<std::chrono::steady_clock::time_point> grace_end;
        std::vector<SandboxBlock> refusals;
        auto judged = std::chrono::steady_clock::now();
        auto refused = [&](std::vector<SandboxBlock> blocks) {
            for (auto& block : blocks) {
                append_job_output(*ctx.job, JobStream::err, "\n" + refusal_line(block) + "\n");
                refusals.push_back(std::move(block));
            }
        };
        for (;;) {
            // A repository the job makes below its project is refused as it goes, before the
            // user's git in a terminal would enter it.
            if (ctx.tmp && !exit && std::chrono::steady_clock::now() - judged >= k_nested_interval) {
                refused(ctx.tmp->refuse_nested());
                judged = std::chrono::steady_clock::now();
            }
            if (exit && child.stdout_fd() < 0 && child.stderr_fd() < 0)
                break;
            if (grace_end && std::chrono::steady_clock::now() >= *grace_end)
                break;
            pollfd fds[4];
            int n = 0, out_i = -1, err_i = -1, pid_i = -1, kill_i = -1;
            if (child.stdout_fd() >= 0)
                out_i = n, fds[n++] = { child.stdout_fd(), POLLIN, 0 };
            if (child.stderr_fd() >= 0)
                err_i = n, fds[n++] = { child.stderr_fd(), POLLIN, 0 };
            if (!exit && child.pidfd() >= 0)
                pid_i = n, fds[n++] = { child.pidfd(), POLLIN, 0 };
            if (!exit && !killed)
                kill_i = n, fds[n++] = { ctx.job->kill_fd, POLLIN, 0 };
            int timeout = 1000;
            if (grace_end)
                timeout = static_cast<int>(std::max<long long>(1,
                    std::chrono::duration_cast<std::chrono::milliseconds>(*grace_end - std::chrono::steady_clock::now())
                        .count()));
            if (!exit && child.pidfd() < 0)
                timeout = 50;
            int r = ::poll(fds, n, timeout);
            if (r < 0 && errno != EINTR)
                break;
            if (out_i >= 0)
                pump_ready(ctx, fds[out_i], JobStream::out);
            if (err_i >= 0)
                pump_ready(ctx, fds[err_i], JobStream::err);
            if (kill_i >= 0 && (fds[kill_i].revents & POLLIN)) {
                kill_process_tree(child);
                killed = true;
            }
            bool ended = pid_i >= 0 ? (fds[pid_i].revents & POLLIN) != 0 : !exit;
            if (ended && !exit && (exit = child.try_wait())) {
                grace_end = std::chrono::steady_clock::now() + k_pump_grace;
            }
        }
        auto waited = child.wait();
        if (ctx.tmp)
            refused(ctx.tmp->settle());
        if (auto added = ctx.tmp ? ctx.tmp->repository_additions() : std::nullopt)
            append_job_output(*ctx.job, JobStream::err, "\n" + *added + "\n");
        // Read before the cgroups go with the folder; a kill for the bound leaves no text of its own.
        bool out_of_memory = ctx.tmp && ctx.tmp->ran_out_of_memory();
        if (ctx.tmp && waited) {
            std::string err;
            {
                std::lock_guard lock(ctx.job->mutex);
                err = ctx.job->err;
            }
            // Only the signals name a bound here: the rest of the classification needs the command.
            if (auto limit = out_of_memory || err.find("File size limit exceeded") != std::string::npos
                    ? classify_limit_failure(*waited, err, ctx.limits, out_of_memory)
                    : std::nullopt)
                append_job_output(*ctx.job, JobStream::err, "\n" + limit->description + "\n");
        }
        ctx.tmp.reset();
        ctx.run.reset();
        // A descendant still holding a pipe open is abandoned here; its output is no longer read.
        child.close_stdout();
        child.close_stderr();

        auto sample = read_cpu_capture(ctx.cpu_capture, ctx.job->id);
        BgJobStatus status;
        std::optional<int32_t> code;
        std::string id;
        {
            std::lock_guard lock(ctx.job->mutex);
            auto& job = *ctx.job;
            job.finished_at = now_unix_ms();
            job.out_of_memory = out_of_memory;
            job.refusals = std::move(refusals);
            job.kill_request_present = false;
            job.cpu_sample = sample;
            if (waited) {
                job.exit_code = static_cast<int32_t>(*waited);
                job.status = killed ? BgJobStatus::killed : BgJobStatus::done;
            } else {
                job.status = BgJobStatus::error;
            }
            status = job.status;
            code = job.exit_code;
            id = job.id;
            job.changed.notify_all();
        }
        emit_tool_process_event("tool_process_exit",
            { { "tool", "run_bash" }, { "tool_call_id", id }, { "conv_id", json_or_null(ctx.conv_id) },
                { "command_sha256_16", ctx.command_sha },
                { "child_pid", ctx.child_pid > 0 ? nlohmann::json(ctx.child_pid) : nlohmann::json(nullptr) },
                { "status", bg_status_value(status) },
                { "exit_code", code ? nlohmann::json(*code) : nlohmann::json(nullptr) } });
        emit_bg_job_finished(id, bg_status_value(status));
        note_shell_job_finished(id);
        counted.reset();
    }

} // namespace

bool wait_for_bg_job_waiters(std::chrono::milliseconds limit)
{
    std::unique_lock lock(waiters().mutex);
    return waiters().ended.wait_for(lock, limit, [] { return waiters().running == 0; });
}

BgJob::~BgJob()
{
    if (kill_fd >= 0)
        ::close(kill_fd);
}

std::string bg_status_value(BgJobStatus status)
{
    switch (status) {
    case BgJobStatus::running:
        return "running";
    case BgJobStatus::done:
        return "done";
    case BgJobStatus::killed:
        return "killed";
    case BgJobStatus::error:
        return "error";
    }
    return "error";
}

BgJobRecord clone_bg_job_record(BgJob const& job)
{
    return BgJobRecord { job.id, job.command, job.conv_id, job.sandbox, job.started_at, job.finished_at, job.status,
        job.exit_code, utf8_lossy(job.out), utf8_lossy(job.err), job.bytes_truncated, job.promoted_mid_exec,
        job.injected, job.cpu_sample };
}

void append_job_output(BgJob& job, JobStream stream, std::string_view bytes)
{
    std::lock_guard lock(job.mutex);
    auto& buffer = stream == JobStream::out ? job.out : job.err;
    size_t room = k_job_stream_cap - std::min(buffer.size(), k_job_stream_cap);
    if (bytes.size() > room)
        job.bytes_truncated = true;
    buffer.append(bytes.substr(0, room));
}

bool take_kill_request(BgJob& job) { return std::exchange(job.kill_request_present, false); }

void send_kill_request(BgJob& job)
{
    uint64_t one = 1;
    (void)!::write(job.kill_fd, &one, sizeof one);
}

Result<std::shared_ptr<BgJob>> spawn_bg_job(BgSpawn const& spawn)
{
    {
        std::lock_guard lock(g_registry_mutex);
        auto it = g_registry.find(spawn.id);
        if (it != g_registry.end()) {
            std::lock_guard job_lock(it->second->mutex);
            // Two live processes under one id could not be told apart by kill or promote.
            if (it->second->status == BgJobStatus::running)
                return make_error("job " + spawn.id + " déjà en cours");
        }
    }
    auto cpu_capture = TRY(make_job_cpu_capture_path(spawn.id));
    std::optional<SandboxPlan> plan;
    std::shared_ptr<ConfinedRun> run;
    if (spawn.sandbox) {
        run = std::make_shared<ConfinedRun>(spawn.project);
        std::vector<std::filesystem::path> files { cpu_capture };
        if (spawn.cwd_capture)
            files.push_back(*spawn.cwd_capture);
        plan = TRY(plan_sandbox(spawn.project, files));
    }
    auto spec = build_bash_command(plan, spawn.cwd, spawn.command, spawn.cwd_capture, cpu_capture);
    auto sha = command_sha256_16(spawn.command);
    bool sandbox_used = plan.has_value();
    emit_tool_process_event("tool_process_spawn_requested",
        { { "tool", "run_bash" }, { "tool_call_id", spawn.id }, { "conv_id", json_or_null(spawn.conv_id) },
            { "command_sha256_16", sha }, { "sandbox", sandbox_used } });
    auto child = spawn_child(spec);
    if (!child)
        return make_error("spawn : " + child.error().message);
    int pid = child->pid();
    emit_tool_process_event("tool_process_spawned",
        { { "tool", "run_bash" }, { "tool_call_id", spawn.id }, { "conv_id", json_or_null(spawn.conv_id) },
            { "command_sha256_16", sha }, { "child_pid", pid }, { "sandbox", sandbox_used } });

    auto job = std::make_shared<BgJob>();
    job->id = spawn.id;
    job->command = spawn.command;
    job->conv_id = spawn.conv_id;
    job->sandbox = sandbox_used;
    job->started_at = now_unix_ms();
    job->out.reserve(8192);
    job->err.reserve(2048);
    job->kill_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(g_registry_mutex);
        g_registry.insert_or_assign(spawn.id, job);
    }
    note_shell_job_started(spawn.id, spawn.command, spawn.cwd);
    // Counted before the thread starts, so that an exit right after the spawn waits for it too.
    auto counted = std::make_shared<WaiterCount>();
    std::thread(run_bg_job_waiter,
        WaiterContext { std::move(*child), job, cpu_capture, spawn.conv_id, sha, pid, plan ? plan->tmp : nullptr,
            plan ? plan->limits : SandboxLimits {}, std::move(run) },
        std::move(counted))
        .detach();
    return job;
}

void remove_bg_job(std::string const& id)
{
    std::lock_guard lock(g_registry_mutex);
    g_registry.erase(id);
}

Result<std::shared_ptr<BgJob>> find_bg_job(std::string const& id)
{
    std::lock_guard lock(g_registry_mutex);
    auto it = g_registry.find(id);
    if (it == g_registry.end())
        return make_error("job " + id + " introuvable");
    return it->second;
}

namespace {
    // Set while the command table is bound, which may come before this file's statics are made.
    struct UnlistedStop {
        std::mutex mutex;
        std::function<bool(std::string const&)> stop;
    };
    UnlistedStop& unlisted_stop()
    {
        static UnlistedStop held;
        return held;
    }
}

void set_unlisted_job_stop(std::function<bool(std::string const&)> stop)
{
    auto& held = unlisted_stop();
    std::lock_guard lock(held.mutex);
    held.stop = std::move(stop);
}

bool stop_unlisted_job(std::string const& id)
{
    std::function<bool(std::string const&)> stop;
    {
        auto& held = unlisted_stop();
        std::lock_guard lock(held.mutex);
        stop = held.stop;
    }
    return stop && stop(id);
}

Result<std::shared_ptr<BgJob>> find_conv_bg_job(std::string const& id, std::string const& conv_id)
{
    std::lock_guard lock(g_registry_mutex);
    auto owned = [&](BgJob& job) {
        std::lock_guard job_lock(job.mutex);
        return job.conv_id == conv_id;
    };
    auto it = g_registry.find(id);
    if (it != g_registry.end() && owned(*it->second))
        return it->second;
    bool has_any = std::any_of(g_registry.begin(), g_registry.end(), [&](auto const& entry) { return owned(*entry.second); });
    return make_error(has_any ? "job background introuvable pour cette conversation"
                              : "aucun job background pour cette conversation — `bash_bg_status` non utilisable");
}

std::vector<BgJobRecord> list_bg_jobs()
{
    std::vector<BgJobRecord> records;
    {
        std::lock_guard lock(g_registry_mutex);
        for (auto const& [id, job] : g_registry) {
            std::lock_guard job_lock(job->mutex);
            records.push_back(clone_bg_job_record(*job));
        }
    }
    std::stable_sort(
        records.begin(), records.end(), [](auto const& a, auto const& b) { return a.started_at < b.started_at; });
    return records;
}

} // namespace zv::tools
