#pragma once
// Readings of CPU time spent so far: this process's, and the web view's content process.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zv::timing {

struct ProcessCpu {
    double cpu_ms {};  // user + system time from getrusage
    uint64_t cycles {}; // CLOCK_PROCESS_CPUTIME_ID in nanoseconds: the finer clock the page checks against
};

inline auto json_record(json::Tag<ProcessCpu>)
{
    using namespace json;
    return record<ProcessCpu>("ProcessCpu", field("cpuMs", &ProcessCpu::cpu_ms), field("cycles", &ProcessCpu::cycles));
}

Result<ProcessCpu> process_cpu_snapshot();

// utime + stime of a `/proc/<pid>/stat` file in milliseconds; nothing when it cannot be read.
std::optional<double> proc_stat_cpu_ms(std::filesystem::path const& stat_file);

// The web view's process id, when the shell knows it (the windowed host registers it).
using WebviewPidSource = std::function<std::optional<uint32_t>()>;
void set_webview_pid_source(WebviewPidSource source);
std::optional<double> webview_cpu_snapshot();

} // namespace zv::timing
