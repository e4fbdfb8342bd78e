/*
 * Captures what the app and its content processes are doing during a freeze: their native stacks
 * are sampled in parallel, the text is searched for known wait patterns, and stack files plus a
 * context.json land in a new folder. The registry is copied under its mutex at the start, so other
 * threads may change it while sampling runs. The suspects found stay in shared state, where
 * ordered_content_candidates uses the accessibility one to reorder the registry.
 * capture_freeze_snapshot_in takes the home folder and the sampler as arguments, while
 * capture_freeze_snapshot supplies the platform's own.
 */
#include <freeze_blackbox/freeze_blackbox.hpp>
#include <freeze_blackbox/native_sampler.hpp>

#include <app/boot_threads.hpp>
#include <app/identity.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

namespace zv::freeze_blackbox {

namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

// Separate from g_targets_mutex; no function here holds both, so there is no lock order to
// respect.
std::mutex g_registry_mutex;
std::vector<ContentProcess> g_registry;
std::mutex g_targets_mutex;
// A capture that reaches its analysis overwrites both targets, with nullopt too when nothing
// matched; one that stops at the home folder or at mkdir leaves the earlier values.
std::optional<ContentProcess> g_ax_target;
std::optional<ContentProcess> g_gpu_target;
std::atomic<bool> g_ax_cycle_proven { false };

json process_json(std::optional<ContentProcess> const& p) { return p ? json { { "label", p->label }, { "pid", p->pid } } : json(nullptr); }

// After its leading white space: a decimal count (an optional "+"), one space, then "Thread_".
bool is_thread_header(std::string_view line)
{
    auto i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return false;
    if (line[i] == '+')
        ++i;
    // For "  1 Thread_4242 main", digits is 2, i stops at 3 and the rest starts with " Thread_".
    // Without a count, i equals digits and the line is refused.
    auto digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    return i > digits && line.substr(i).starts_with(" Thread_");
}

void keep_newest(fsys::path const& root)
{
    std::error_code ec;
    std::vector<fsys::path> dirs;
    // A root that cannot be opened gives an empty range instead of an exception. Symbolic links
    // are passed over, so they neither count towards the limit nor get removed.
    for (auto const& entry : fsys::directory_iterator(root, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            dirs.push_back(entry.path());
    if (dirs.size() <= k_kept_snapshots)
        return;
    // Folder names begin with Unix seconds, which have the same number of digits, so name order is
    // age order.
    std::sort(dirs.begin(), dirs.end());
    // With 23 folders, indexes 0, 1 and 2 are removed. The sum on the left avoids an unsigned
    // subtraction.
    for (size_t i = 0; i + k_kept_snapshots < dirs.size(); ++i)
        fsys::remove_all(dirs[i], ec);
}

} // namespace

void register_content_process(std::string label, uint32_t pid)
{
    std::lock_guard lock(g_registry_mutex);
    // No check for a known label or pid: repeated entries stay, and are sampled again, until
    // forget_content_process or set_content_registry takes them out.
    g_registry.push_back({ std::move(label), pid });
}

void set_content_registry(std::vector<ContentProcess> entries)
{
    std::lock_guard lock(g_registry_mutex);
    g_registry = std::move(entries);
}

std::vector<ContentProcess> webcontent_registry_snapshot()
{
    std::lock_guard lock(g_registry_mutex);
    return g_registry;
}

std::vector<ContentProcess> ordered_content_candidates()
{
    auto list = webcontent_registry_snapshot();
    if (auto ax = ax_cycle_target()) {
        auto it = std::find_if(list.begin(), list.end(), [&](ContentProcess const& p) { return p.pid == ax->pid; });
        // Moves one entry and keeps the order of the rest: [a, b, c] with target c becomes [c, a,
        // b]. A target that has left the registry changes nothing.
        if (it != list.end())
            std::rotate(list.begin(), it, it + 1);
    }
    return list;
}

void forget_content_process(uint32_t pid)
{
    std::lock_guard lock(g_registry_mutex);
    // Removes every entry with this pid whatever its label; an unknown pid is a no-op.
    std::erase_if(g_registry, [pid](ContentProcess const& p) { return p.pid == pid; });
}

std::optional<ContentProcess> ax_cycle_target()
{
    std::lock_guard lock(g_targets_mutex);
    return g_ax_target;
}

std::optional<ContentProcess> gpu_stall_target()
{
    std::lock_guard lock(g_targets_mutex);
    return g_gpu_target;
}

bool ax_cycle_proven() { return g_ax_cycle_proven.load(); }
bool sample_in_progress() { return app::freeze_sample_in_progress(); }

StackFindings analyse_stack_text(std::string const& text)
{
    StackFindings f;
    f.ax_callback = text.find("isAXAuthenticatedCallback") != std::string::npos;
    // Both names are required, but anywhere in the text: they need not be in the same thread.
    f.gpu_stream_stall = text.find("StreamClientConnectionBuffer::tryAcquire") != std::string::npos
        && text.find("RemoteLayerTreeDrawingArea::updateRendering") != std::string::npos;
    std::istringstream in(text);
    std::string line;
    // Follows the latest header, so a frame counts for the thread above it. Frames before the
    // first header, or under another thread's, do not set app_waits_in_ax.
    bool in_main = false;
    while (std::getline(in, line)) {
        if (is_thread_header(line)) {
            f.has_thread_header = true;
            in_main = line.find("com.apple.main-thread") != std::string::npos;
        } else if (in_main && line.find("_AXMIGCopyAttributeValue") != std::string::npos) {
            f.app_waits_in_ax = true;
        }
    }
    return f;
}

json capture_freeze_snapshot_in(std::optional<fsys::path> const& home, std::string const& trigger, json const& detail, NativeSampler const& sample)
{
    if (!home)
        return { { "kind", trigger }, { "error", "home_dir indisponible" } };
    auto root = *home / ".kelvra" / "freeze";
    auto pid = static_cast<uint32_t>(::getpid());
    auto dir = root / fmt::format("{}-{}-{}", now_unix_ms() / 1000, trigger, pid);
    std::error_code ec;
    // An existing folder is no error here, so two captures with the same second, trigger and pid
    // share one.
    fsys::create_directories(dir, ec);
    if (ec)
        return { { "kind", trigger }, { "error", fmt::format("mkdir: {}", ec.message()) } };

    // Index 0 must stay the app: the analysis treats it differently and finds the registry entry
    // of target i at registry[i - 1].
    std::vector<ContentProcess> targets { { "app", pid } };
    std::vector<std::string> notes;
    auto registry = webcontent_registry_snapshot();
    if (registry.empty())
        notes.push_back("webcontent: aucune cible relevée");
    for (auto const& p : registry)
        targets.push_back({ "webcontent-" + p.label, p.pid });

    // One sampler thread per target, joined in target order.
    std::vector<std::optional<std::string>> errors(targets.size());
    std::vector<bool> crashed(targets.size(), false);
    std::vector<std::thread> threads;
    auto stack_file = [&](ContentProcess const& t) { return dir / fmt::format("stack-{}-{}.txt", t.label, t.pid); };
    for (size_t i = 0; i < targets.size(); ++i) {
        // The inner try keeps a sampler's exception from leaving the thread function, which would
        // end the process; the outer one handles a thread that could not be started.
        try {
            threads.emplace_back([&, i] {
                try {
                    errors[i] = sample(targets[i].label, stack_file(targets[i]), targets[i].pid);
                } catch (...) {
                    crashed[i] = true;
                }
            });
        } catch (std::exception const&) {
            // An empty thread is not joinable, so the join loop passes over it.
            threads.emplace_back();
            crashed[i] = true;
        }
    }
    // The results and stack files are read after this loop, once the samplers have finished with
    // them.
    for (auto& t : threads)
        if (t.joinable())
            t.join();

    json stacks = json::array();
    // Stays true unless the app's own sample succeeds and holds a thread header; good samples of
    // the content processes do not change it.
    bool capture_blind = true;
    bool app_waits_in_ax = false;
    std::optional<ContentProcess> ax_target;
    std::optional<ContentProcess> gpu_target;
    for (size_t i = 0; i < targets.size(); ++i) {
        auto const& t = targets[i];
        // A failed target leaves a note and no entry in stacks, so stacks can be shorter than
        // targets.
        if (crashed[i] || errors[i]) {
            notes.push_back(fmt::format("{}({}): {}", t.label, t.pid, crashed[i] ? "thread de sample panique" : *errors[i]));
            continue;
        }
        auto text = fs::read_file(stack_file(t));
        // An unreadable file counts as one without findings and is still listed.
        auto findings = text ? analyse_stack_text(*text) : StackFindings {};
        bool ax = false;
        bool gpu = false;
        // The two sides of the cycle show differently: the app is the one waiting, a content
        // process the one inside the callback.
        if (i == 0) {
            capture_blind = !findings.has_thread_header;
            app_waits_in_ax = findings.app_waits_in_ax;
            ax = app_waits_in_ax;
        } else {
            ax = findings.ax_callback;
            gpu = findings.gpu_stream_stall;
            auto const& entry = registry[i - 1];
            // The first match in registry order wins. It keeps the registry's label, without the
            // "webcontent-" prefix used for the file name.
            if (ax && !ax_target)
                ax_target = ContentProcess { entry.label, t.pid };
            if (gpu && !gpu_target)
                gpu_target = ContentProcess { entry.label, t.pid };
        }
        stacks.push_back({ { "who", t.label }, { "pid", t.pid }, { "ax_deadlock", ax }, { "gpu_stream_stall", gpu } });
    }
    // Recognises a timeout by its text, so the wording "sample timeout" in sample_native_stacks
    // and this search must change together.
    auto timeouts = std::count_if(notes.begin(), notes.end(), [](std::string const& n) { return n.find("sample timeout") != std::string::npos; });
    if (timeouts > 0)
        spdlog::warn("freeze_blackbox: {} sample tué(s) à l'échéance, capture aveugle kind={} sample_timeouts={}", timeouts, trigger, timeouts);

    // Needs both sides in the same snapshot. A callback without a waiting app still names a
    // suspect, but proves nothing.
    bool proven = app_waits_in_ax && ax_target.has_value();
    {
        std::lock_guard lock(g_targets_mutex);
        g_ax_target = ax_target;
        g_gpu_target = gpu_target;
    }
    g_ax_cycle_proven = proven;

    json target_list = json::array();
    std::vector<std::pair<std::string, uint32_t>> pairs;
    for (auto const& t : targets) {
        target_list.push_back({ { "who", t.label }, { "pid", t.pid } });
        pairs.emplace_back(t.label, t.pid);
    }
    json context = {
        { "kind", trigger },
        { "pid", pid },
        { "context", detail },
        { "targets", target_list },
        { "ax_deadlock_suspect", process_json(ax_target) },
        { "ax_cycle_proven", proven },
        { "capture_blind", capture_blind },
        { "ax_app_waits_in_ax", app_waits_in_ax },
        { "gpu_stream_stall_suspect", process_json(gpu_target) },
        { "stack_errors", notes },
        { "circonstances", app::runtime_identity_record(pairs) },
    };
    // The context is already built here, so a failed write shows up in the returned errors alone.
    if (auto written = fs::atomic_write(dir / "context.json", context.dump(2)); !written)
        notes.push_back(fmt::format("context.json: {}", written.error().message));
    // Runs last, so the new folder is among those counted.
    keep_newest(root);
    return {
        { "kind", trigger },
        { "dir", dir.string() },
        { "stacks", std::move(stacks) },
        { "ax_deadlock_suspect", process_json(ax_target) },
        { "ax_cycle_proven", proven },
        { "capture_blind", capture_blind },
        { "gpu_stream_stall_suspect", process_json(gpu_target) },
        { "sample_timeouts", timeouts },
        { "errors", notes },
    };
}

json capture_freeze_snapshot(std::string const& trigger, json const& detail)
{
    // Default options apply per target: 10000 ms and 4 MiB of tool output.
    return capture_freeze_snapshot_in(find_home_dir(), trigger, detail, [](std::string const& label, fsys::path const& file, uint32_t pid) {
        return sample_native_stacks(label, file, pid, SamplerOptions {});
    });
}

void start_freeze_sample(std::string const& trigger, json detail)
{
    // The callback captures nothing and takes its input from the request, so it holds no reference
    // into this call.
    app::start_freeze_sample({ trigger, std::move(detail) }, [](app::FreezeSnapshotRequest const& r) { return capture_freeze_snapshot(r.trigger, r.detail); });
}

} // namespace zv::freeze_blackbox
