#pragma once
// Background jobs: every shell process that carries a job id runs as one, so it can be promoted
// to the background or killed with its whole tree.
#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox_classifier.hpp>

#include <core/error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::tools {

inline constexpr size_t k_job_stream_cap = 1'000'000;

enum class BgJobStatus { running, done, killed, error };
std::string bg_status_value(BgJobStatus status);

struct BgJobRecord {
    std::string id;
    std::string command;
    std::optional<std::string> conv_id;
    bool sandbox { false };
    uint64_t started_at { 0 };
    std::optional<uint64_t> finished_at;
    BgJobStatus status { BgJobStatus::running };
    std::optional<int32_t> exit_code;
    std::string stdout_text;
    std::string stderr_text;
    bool bytes_truncated { false };
    bool promoted_mid_exec { false };
    bool injected { false };
    std::optional<CpuSample> cpu_sample;
};

// The shared state of one job; `mutex` guards every field, `changed` wakes waiters on the
// promote signal and the done signal.
struct BgJob {
    std::mutex mutex;
    std::condition_variable changed;
    std::string id;
    std::string command;
    std::optional<std::string> conv_id;
    bool sandbox { false };
    uint64_t started_at { 0 };
    std::optional<uint64_t> finished_at;
    BgJobStatus status { BgJobStatus::running };
    std::optional<int32_t> exit_code;
    std::string out;
    std::string err;
    bool bytes_truncated { false };
    bool promoted_mid_exec { false };
    bool injected { false };
    std::optional<CpuSample> cpu_sample;
    uint64_t promote_count { 0 };
    // The command's memory bound killed one of its processes (read from its cgroup at its end).
    bool out_of_memory { false };
    // What the sandbox refused that the command may not have said, found at its end.
    std::vector<SandboxBlock> refusals;
    // The kill request: present until taken; taking it and writing the eventfd sends it.
    bool kill_request_present { true };
    int kill_fd { -1 };
    ~BgJob();
};

enum class JobStream { out, err };

// Caller holds job.mutex.
BgJobRecord clone_bg_job_record(BgJob const& job);
void append_job_output(BgJob& job, JobStream stream, std::string_view bytes);
// Takes the kill request out of the job (caller holds the lock); true when it was still there.
bool take_kill_request(BgJob& job);
void send_kill_request(BgJob& job);

struct BgSpawn {
    std::string id;
    std::string command;
    std::optional<std::string> conv_id;
    std::filesystem::path project;
    std::filesystem::path cwd;
    bool sandbox { false };
    std::optional<std::filesystem::path> cwd_capture;
};

Result<std::shared_ptr<BgJob>> spawn_bg_job(BgSpawn const& spawn);
void remove_bg_job(std::string const& id);
Result<std::shared_ptr<BgJob>> find_bg_job(std::string const& id);
// What else the page watches as a job and ends with bash_bg_kill (a slot's readiness waiter):
// `stop` is asked for an id that is no shell job and answers whether it ended one.
void set_unlisted_job_stop(std::function<bool(std::string const&)> stop);
bool stop_unlisted_job(std::string const& id);
// The job `id` only when it belongs to `conv_id`; the refusal says whether the conversation has any.
Result<std::shared_ptr<BgJob>> find_conv_bg_job(std::string const& id, std::string const& conv_id);
std::vector<BgJobRecord> list_bg_jobs();
// Waits until every job's waiter has finished its record, at most `limit`; false when some still run.
bool wait_for_bg_job_waiters(std::chrono::milliseconds limit);

} // namespace zv::tools
