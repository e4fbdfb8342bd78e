/*
 * Writes the page's latest counters to disk in two forms: a snapshot per instance, replaced as a
 * whole, and a journal shared by the instances, to which lines are appended. Both carry the same
 * record, made of process identity and the page's own counters. A signature over a few fields
 * decides whether the snapshot is worth rewriting, and its last written state is shared by the
 * whole process under a mutex.
 */
#include <core/journal_file.hpp>
#include <webview_watch/heartbeat_journal.hpp>

#include <app/identity.hpp>
#include <freeze_blackbox/freeze_blackbox.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>

namespace zv::webview_watch {

namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

// Describes the last snapshot that reached the disk; without a signature the next write always
// goes through.
struct SnapshotState {
    std::mutex mutex;
    uint64_t ts_ms { 0 };
    std::optional<std::string> signature;
};

SnapshotState& snapshot_state()
{
    static SnapshotState state;
    return state;
}

json build_record(json const& counters, uint64_t ts_ms)
{
    auto registry = freeze_blackbox::webcontent_registry_snapshot();
    json pid = nullptr;
    json pids = json::object();
    for (auto const& p : registry) {
        pids[p.label] = p.pid;
        // The first "main" entry gives the single pid. Failing that the registry's first entry
        // does, and with an empty registry the field stays null.
        if (p.label == "main" && pid.is_null())
            pid = p.pid;
    }
    if (pid.is_null() && !registry.empty())
        pid = registry.front().pid;
    json record = {
        { "ts_ms", ts_ms },
        { "pid", static_cast<uint64_t>(::getpid()) },
        { "app_version", app::app_version() },
        { "instance", app::app_slot_display() },
        { "webcontent_pid", pid },
        { "webcontent_pids", pids },
    };
    // Copied last, so a counter named like one of the fields above replaces it.
    if (counters.is_object())
        for (auto const& [key, value] : counters.items())
            record[key] = value;
    return record;
}

// The timestamp and the other counters are left out on purpose of comparison: they may change at
// each beat without forcing a rewrite. An absent text still takes its separator, which keeps the
// later fields from sliding into its place.
std::string signature_of(json const& record)
{
    std::string out;
    bool first = true;
    for (auto const& text : app::stringify_json_fields({ "pid", "app_version", "instance", "webcontent_pid", "webcontent_pids", "hidden", "perf_flags" }, record)) {
        if (!first)
            out += '|';
        first = false;
        out += text.value_or("");
    }
    return out;
}

} // namespace

Result<void> write_heartbeat_journal_in(std::optional<fsys::path> const& home, json const& counters, uint64_t ts_ms, bool append, bool force)
{
    // Having no home counts as success: there is nowhere to write and nothing to report.
    if (!home)
        return {};
    auto dot = *home / ".kelvra";
    if (auto made = fs::create_dirs(dot, 0700); !made)
        return make_error("journal heartbeat non écrit : " + fs::os_cause(made.error().message));
    auto record = build_record(counters, ts_ms);
    auto text = record.dump();
    auto signature = signature_of(record);
    {
        auto& state = snapshot_state();
        std::lock_guard lock(state.mutex);
        // A timestamp behind the last one gives age 0 instead of wrapping to a huge value. With
        // the last write at 100000 and an unchanged signature, 159999 is skipped and 160000
        // rewrites.
        auto age = ts_ms > state.ts_ms ? ts_ms - state.ts_ms : 0;
        if (force || !state.signature || *state.signature != signature || age >= k_heartbeat_snapshot_refresh_ms) {
            auto path = dot / fmt::format("webview-heartbeat-last.{}.json", app::app_slot_display());
            // Through a rename: a crash while writing must not leave half of the page's last words.
            if (fs::atomic_write(path, text)) {
                // Noted only after a successful write, so a failed one is tried again at the next
                // call.
                state.ts_ms = ts_ms;
                state.signature = signature;
            }
        }
    }
    if (!append)
        return {};
    // Every slot appends here: the rotation and the append go under one cross-process lock.
    auto const path = dot / "webview-heartbeat.jsonl";
    // Taken before the size is looked at, so that check, rotation and append form one step. The
    // rotation's result is dropped and the line is appended either way.
    zv::journal::FileLock lock(path.string() + ".lock");
    (void)zv::journal::rotate_journal(path, [](std::optional<uint64_t> size) { return size && *size > k_heartbeat_journal_rotate_above; });
    if (auto failed = zv::journal::append_whole(path, text + '\n'))
        return make_error("journal heartbeat non écrit : " + failed->text);
    return {};
}

Result<void> write_heartbeat_journal(json const& counters, uint64_t ts_ms, bool append, bool force)
{
    return write_heartbeat_journal_in(find_home_dir(), counters, ts_ms, append, force);
}

void forget_heartbeat_snapshot_for_tests()
{
    auto& state = snapshot_state();
    std::lock_guard lock(state.mutex);
    state.ts_ms = 0;
    state.signature.reset();
}

} // namespace zv::webview_watch
