#pragma once
// Slow native operations, timed: a small aggregate per name, a stderr line above the family's
// log threshold and a stored span above its store threshold.
#include <timing/child_run.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv::timing {

struct NativeSpanAggregate {
    std::string name;
    std::string family;
    std::vector<double> durs; // oldest first, at most 8
    uint64_t last_at_ms { 0 };
    uint64_t count { 0 };
};

struct FamilyThresholds {
    double log_above_ms;
    double store_from_ms;
};
FamilyThresholds thresholds_of(std::string_view family);

void record_native_span(std::string const& name, std::string const& family, double dur_ms);
std::vector<NativeSpanAggregate> snapshot_native_span_aggregates();
// The snapshot as a compact JSON array of {name, family, durs, last_at_ms, count}.
std::string native_aggregates_json();

// "spawn.git." and the first argument that is empty or not an option; "spawn.git.git" when all
// are options. Leave the folder option out of `args`, so the label names the subcommand.
std::string git_spawn_span_label(std::vector<std::string> const& args);

// Runs `run` (a child's whole run: start, output, wait) and records its wall time under
// `label` in the family "spawn", also when the child could not start. A runner wraps its own
// spawn with it:   auto r = timing::spawn_with_span(label, [&] { return run_git(args); });
template<typename Run> std::invoke_result_t<Run&> spawn_with_span(std::string const& label, Run&& run)
{
    auto start = std::chrono::steady_clock::now();
    auto result = run();
    record_native_span(
        label, "spawn", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return result;
}

// The same over this component's own runner.
inline Result<ChildOutput> spawn_with_span(std::string const& label, ChildCommand const& command)
{
    return spawn_with_span(label, [&] { return run_child(command); });
}

} // namespace zv::timing
