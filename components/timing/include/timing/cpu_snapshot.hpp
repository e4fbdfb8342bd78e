#pragma once
// Readings of CPU time spent so far: this process's, and the web view's content process.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// VmRSS of a `/proc/<pid>/status` file in bytes; nothing when it cannot be read.
std::optional<uint64_t> proc_status_resident_bytes(std::filesystem::path const& status_file);

// The web process of the window `label`, when it is known for sure.
using WebviewPidSource = std::function<std::optional<uint32_t>(std::string const& label)>;
void set_webview_pid_source(WebviewPidSource source);

// The CPU time and resident memory of one window's web process.
struct WebviewProcessReading {
    double cpu_ms {};
    std::optional<uint64_t> resident_bytes;
};

inline auto json_record(json::Tag<WebviewProcessReading>)
{
    using namespace json;
    return record<WebviewProcessReading>("WebviewProcessReading", field("cpuMs", &WebviewProcessReading::cpu_ms),
        field("residentBytes", &WebviewProcessReading::resident_bytes));
}

// Nothing while the window's web process is not known, or its CPU time cannot be read.
std::optional<WebviewProcessReading> webview_cpu_snapshot(std::string const& label);

} // namespace zv::timing
