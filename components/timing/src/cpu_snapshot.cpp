/*
 * Measures CPU time for this process through system calls, and CPU time with resident memory for a
 * web view process through /proc. The web view's pid comes from a function installed with
 * set_webview_pid_source; until there is one, its readings are empty. Proc files that cannot be
 * read or parsed also give an empty result instead of a zero.
 */
#include <timing/cpu_snapshot.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace zv::timing {

namespace {

    std::mutex g_source_lock;
    WebviewPidSource g_source;

    double timeval_ms(timeval const& tv) { return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0; }

} // namespace

// User and system time are added for cpu_ms. The cycles field carries process CPU time in
// nanoseconds: 2 s and 5 ns give 2000000005.
Result<ProcessCpu> process_cpu_snapshot()
{
    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return make_error(std::string("getrusage: ") + std::strerror(errno));
    timespec ts {};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return make_error(std::string("clock_gettime: ") + std::strerror(errno));
    return ProcessCpu {
        .cpu_ms = timeval_ms(usage.ru_utime) + timeval_ms(usage.ru_stime),
        .cycles = static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec),
    };
}

// Clock ticks become milliseconds: with 100 ticks a second, utime 150 and stime 50 give 2000 ms.
std::optional<double> proc_stat_cpu_ms(std::filesystem::path const& stat_file)
{
    std::ifstream in(stat_file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    // The command name sits in parentheses and may hold blanks or parentheses: fields start after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    // After the name: state (3), then fields 4..13, utime (14) and stime (15).
    std::string field;
    for (int i = 3; i <= 13; ++i) {
        if (!(fields >> field))
            return std::nullopt;
    }
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return std::nullopt;
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return std::nullopt;
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(ticks);
}

void set_webview_pid_source(WebviewPidSource source)
{
    std::lock_guard lock(g_source_lock);
    g_source = std::move(source);
}

std::optional<uint64_t> proc_status_resident_bytes(std::filesystem::path const& status_file)
{
    std::ifstream in(status_file);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("VmRSS:"))
            continue;
        // The six characters of the label are skipped, so "VmRSS: 2048 kB" gives 2097152 bytes.
        std::istringstream fields(line.substr(6));
        unsigned long long kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB")
            return std::nullopt;
        return static_cast<uint64_t>(kib) * 1024;
    }
    return std::nullopt;
}

std::optional<WebviewProcessReading> webview_cpu_snapshot(std::string const& label)
{
    WebviewPidSource source;
    {
        // Copied under the lock and called outside it, so a slow source does not block the setter
        // and one that calls the setter does not deadlock.
        std::lock_guard lock(g_source_lock);
        source = g_source;
    }
    if (!source)
        return std::nullopt;
    auto pid = source(label);
    if (!pid || *pid == 0)
        return std::nullopt;
    auto dir = std::filesystem::path("/proc") / std::to_string(*pid);
    auto cpu = proc_stat_cpu_ms(dir / "stat");
    if (!cpu)
        return std::nullopt;
    // CPU time is required for a reading, while the memory part may be empty.
    return WebviewProcessReading { *cpu, proc_status_resident_bytes(dir / "status") };
}

} // namespace zv::timing
