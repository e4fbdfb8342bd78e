#include <machine_load/machine_load_records.hpp>

#include <algorithm>

namespace zv::machine_load {

char const* const k_attribution_note
    = "charge de la machine ENTIÈRE (tous process, y compris les démons système). Le CPU d'un slot webview n'est PAS "
      "attribuable : SPI responsible-process absente sur macOS 26.x et helpers WebKit en ppid=1 (ui-issue:bd394555).";

char const* const k_platform_note = "Linux : load average lu dans /proc/loadavg ; le % CPU machine vient de /proc/stat. Le "
                                    "détail par process n'est pas câblé sur cette plateforme.";

char const* const k_top_consumers_error = "détail par process non câblé sur cet OS (PLATFORM_NOTE)";

MachineLoadSnapshot machine_load_snapshot(SamplerState const& state)
{
    MachineLoadSnapshot snapshot;
    if (!state.samples.empty())
        snapshot.current = state.samples.back();
    size_t kept = std::min(state.samples.size(), k_recent_samples);
    snapshot.recent.assign(state.samples.rbegin(), state.samples.rbegin() + static_cast<std::ptrdiff_t>(kept));
    snapshot.episode = state.episode;
    snapshot.top_consumers = state.top_consumers;
    snapshot.top_consumers_at_ms = state.top_consumers_at_ms;
    snapshot.top_consumers_error = state.top_consumers_error;
    snapshot.sampler_running = state.running;
    snapshot.attribution_note = k_attribution_note;
    snapshot.platform_note = k_platform_note;
    return snapshot;
}

} // namespace zv::machine_load
