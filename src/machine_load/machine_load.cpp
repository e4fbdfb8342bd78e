#include <machine_load/machine_load.hpp>

#include <app/boot_threads.hpp>
#include <park_events/journal.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

namespace zv::machine_load {

namespace {

using nlohmann::json;

constexpr uint64_t k_lease_takeover_ms = 90000;
constexpr uint64_t k_reminder_ms = 900000;
constexpr uint64_t k_sustained_ms = 45000;

uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

json optional_number(std::optional<double> v) { return v ? json(*v) : json(nullptr); }

json sample_part(MachineLoadSample const& s)
{
    return { { "load_avg_1m", optional_number(s.load_avg_1m) }, { "load_avg_5m", optional_number(s.load_avg_5m) },
        { "load_avg_15m", optional_number(s.load_avg_15m) }, { "load_per_core", optional_number(s.load_per_core) },
        { "cpu_busy_pct", optional_number(s.cpu_busy_pct) }, { "cpu_count", s.cpu_count }, { "attribution", k_attribution_note } };
}

void raise(std::optional<double>& peak, std::optional<double> value)
{
    if (value && (!peak || *value > *peak))
        peak = value;
}

} // namespace

std::optional<std::pair<uint64_t, uint64_t>> parse_proc_stat(std::string const& text)
{
    std::istringstream in(text.substr(0, text.find('\n')));
    std::string label;
    in >> label;
    if (label != "cpu")
        return std::nullopt;
    // user nice system idle iowait irq softirq steal (guests are inside user and nice).
    uint64_t fields[8] {};
    size_t n = 0;
    while (n < 8 && in >> fields[n])
        ++n;
    if (n < 4)
        return std::nullopt;
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += fields[i];
    uint64_t idle = fields[3] + (n > 4 ? fields[4] : 0);
    return std::pair { total > idle ? total - idle : 0, total };
}

MachineReading read_machine()
{
    MachineReading r;
    r.now_ms = now_unix_ms();
    auto cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    r.cpu_count = cores > 0 && cores <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(cores) : 1;
    if (auto stat = fs::read_file("/proc/stat")) {
        r.busy_total = parse_proc_stat(*stat);
        if (!r.busy_total)
            r.error = "/proc/stat: format inattendu";
    } else {
        r.error = "/proc/stat: " + stat.error().message;
    }
    if (auto avg = fs::read_file("/proc/loadavg")) {
        std::istringstream in(*avg);
        std::array<double, 3> v {};
        if (in >> v[0] >> v[1] >> v[2])
            r.load_avg = v;
    }
    return r;
}

bool claim_lease(std::filesystem::path const& dot_dir, uint32_t pid, uint64_t now_ms)
{
    auto path = dot_dir / "machine-load-reporter.json";
    bool claim = true;
    if (auto text = fs::read_file(path)) {
        auto lease = json::parse(*text, nullptr, false);
        if (!lease.is_discarded() && lease.is_object()) {
            auto owner = lease.value("pid", json());
            auto ts = lease.value("ts_ms", json());
            bool ours = owner.is_number_unsigned() && owner.get<uint64_t>() == pid;
            uint64_t stamped = ts.is_number_unsigned() ? ts.get<uint64_t>() : 0;
            claim = ours || since(now_ms, stamped) > k_lease_takeover_ms;
        }
    }
    if (!claim)
        return false;
    (void)fs::create_dirs(dot_dir, 0700);
    return fs::atomic_write(path, json { { "pid", pid }, { "ts_ms", now_ms } }.dump()).has_value();
}

void MachineLoadReporter::pass(MachineReading const& reading, std::optional<std::filesystem::path> const& lease_dir, uint32_t pid, Record const& record)
{
    MachineLoadSample sample;
    sample.ts_ms = reading.now_ms;
    sample.cpu_count = reading.cpu_count ? reading.cpu_count : 1;
    if (reading.load_avg) {
        sample.load_avg_1m = (*reading.load_avg)[0];
        sample.load_avg_5m = (*reading.load_avg)[1];
        sample.load_avg_15m = (*reading.load_avg)[2];
        sample.load_per_core = (*reading.load_avg)[0] / sample.cpu_count;
    }
    sample.sample_error = reading.error;
    enum class Phase { None, Start, Sustained, Cleared } phase = Phase::None;
    {
        std::lock_guard lock(m_mutex);
        if (reading.busy_total) {
            auto [busy, total] = *reading.busy_total;
            if (m_previous && total > m_previous->second) {
                sample.cpu_busy_pct = static_cast<double>(busy > m_previous->first ? busy - m_previous->first : 0) / static_cast<double>(total - m_previous->second) * 100.0;
                sample.sampled_over_ms = since(reading.now_ms, m_previous_ms);
            }
            m_previous = reading.busy_total;
            m_previous_ms = reading.now_ms;
        }
        m_state.samples.push_back(sample);
        while (m_state.samples.size() > k_recent_samples)
            m_state.samples.pop_front();
    }
    bool owner = lease_dir && claim_lease(*lease_dir, pid, reading.now_ms);
    std::optional<MachineLoadEpisode> cleared;
    {
        std::lock_guard lock(m_mutex);
        auto const& busy = sample.cpu_busy_pct;
        auto const& per_core = sample.load_per_core;
        bool high = (busy && *busy >= 85.0) || (per_core && *per_core >= 1.3);
        bool calm = (busy || per_core) && !(per_core && *per_core >= 0.9) && !(busy && *busy >= 65.0);
        auto bump = [](uint32_t& v) { v = v == std::numeric_limits<uint32_t>::max() ? v : v + 1; };
        if (high) {
            bump(m_high_streak);
            m_calm_streak = 0;
        } else if (calm) {
            bump(m_calm_streak);
            m_high_streak = 0;
        }
        auto& episode = m_state.episode;
        if (!episode) {
            if (m_high_streak >= 3) {
                episode = MachineLoadEpisode { reading.now_ms, reading.now_ms, per_core, busy, 1 };
                m_calm_streak = 0;
                phase = Phase::Start;
            }
        } else {
            raise(episode->peak_load_per_core, per_core);
            raise(episode->peak_cpu_busy_pct, busy);
            if (m_calm_streak >= 3) {
                phase = Phase::Cleared;
                cleared = std::exchange(episode, std::nullopt);
            } else if (since(reading.now_ms, episode->last_report_ms) >= k_reminder_ms) {
                episode->last_report_ms = reading.now_ms;
                bump(episode->reports);
                phase = Phase::Sustained;
            }
        }
        if ((phase == Phase::Start || phase == Phase::Sustained) && owner) {
            m_state.top_consumers.clear();
            m_state.top_consumers_at_ms = reading.now_ms;
            m_state.top_consumers_error = k_top_consumers_error;
        }
    }
    if (!owner)
        return;
    if (phase == Phase::Start || phase == Phase::Sustained) {
        uint64_t started = 0;
        {
            std::lock_guard lock(m_mutex);
            started = m_state.episode ? m_state.episode->started_ms : reading.now_ms;
        }
        auto detail = sample_part(sample);
        detail["phase"] = phase == Phase::Start ? "start" : "sustained";
        detail["episode_ms"] = since(reading.now_ms, started);
        detail["sustained_ms"] = k_sustained_ms;
        detail["top"] = json::array();
        detail["top_error"] = k_top_consumers_error;
        record("machine_load_high", std::move(detail));
    } else if (phase == Phase::Cleared && cleared) {
        auto detail = sample_part(sample);
        detail["episode_ms"] = since(reading.now_ms, cleared->started_ms);
        detail["peak_load_per_core"] = optional_number(cleared->peak_load_per_core);
        detail["peak_cpu_busy_pct"] = optional_number(cleared->peak_cpu_busy_pct);
        detail["reports"] = cleared->reports;
        record("machine_load_cleared", std::move(detail));
    }
}

MachineLoadSnapshot MachineLoadReporter::snapshot()
{
    std::lock_guard lock(m_mutex);
    return machine_load_snapshot(m_state);
}

bool MachineLoadReporter::mark_running()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_state.running, true);
}

MachineLoadReporter& machine_load_reporter()
{
    static MachineLoadReporter reporter;
    return reporter;
}

void start_machine_load_reporter()
{
    if (!machine_load_reporter().mark_running())
        app::spawn_detached_or_die("machine load", app::machine_load_loop);
}

void run_machine_load_reporter()
{
    auto dot = dot_dir();
    machine_load_reporter().pass(read_machine(), dot ? std::optional(*dot) : std::nullopt, static_cast<uint32_t>(::getpid()),
        [](std::string const& event, json detail) { park_events::record_park_event(event, std::move(detail)); });
}

} // namespace zv::machine_load
