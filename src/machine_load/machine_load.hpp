#pragma once
// The load of the whole machine, sampled every 15 s; sustained overloads become park events,
// reported by one process of the user at a time (a lease file in the dot-folder).
#include <machine_load/machine_load_records.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zv::machine_load {

// One reading of the machine: processor times (busy and total, in clock ticks) or why they
// could not be read, and the load averages when the system offers them.
struct MachineReading {
    uint64_t now_ms { 0 };
    uint32_t cpu_count { 1 };
    std::optional<std::pair<uint64_t, uint64_t>> busy_total;
    std::optional<std::string> error;
    std::optional<std::array<double, 3>> load_avg;
};

MachineReading read_machine();
// Parses the first line of /proc/stat: busy and total processor time.
std::optional<std::pair<uint64_t, uint64_t>> parse_proc_stat(std::string const& text);

class MachineLoadReporter {
public:
    using Record = std::function<void(std::string const&, nlohmann::json)>;
    // `lease_dir` is the dot-folder; none when there is no home folder.
    void pass(MachineReading const& reading, std::optional<std::filesystem::path> const& lease_dir, uint32_t pid, Record const& record);
    MachineLoadSnapshot snapshot();
    // Marks the reporter thread as started; true when it already was.
    bool mark_running();

private:
    std::mutex m_mutex;
    SamplerState m_state;
    std::optional<std::pair<uint64_t, uint64_t>> m_previous;
    uint64_t m_previous_ms { 0 };
    uint32_t m_high_streak { 0 };
    uint32_t m_calm_streak { 0 };
};

// Claims or refreshes the lease; true when this process reports for this pass.
bool claim_lease(std::filesystem::path const& dot_dir, uint32_t pid, uint64_t now_ms);

MachineLoadReporter& machine_load_reporter();

// Starts the thread that reports the machine's load every 15 s (once per process).
void start_machine_load_reporter();
// One report: samples the processor load and records sustained episodes.
void run_machine_load_reporter();

} // namespace zv::machine_load
