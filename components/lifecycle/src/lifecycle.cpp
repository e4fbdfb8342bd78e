/*
 * Classifies each start from the state left by the previous run, then keeps that state current
 * until shutdown. open_boot takes any boot record still on disk as the sign of a crash, writes a
 * new record in its place and prepares the ping; init_lifecycle adds the threads. During the run,
 * checkpoints are appended to the record, and a clean shutdown removes it. LifecycleState guards
 * its fields with one mutex, and its changing methods save a copy after releasing it.
 */
#include <lifecycle/lifecycle.hpp>

#include <core/paths.hpp>

#include <fmt/format.h>
#include <shell/app.hpp>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>

namespace zv::lifecycle {

namespace {

// Separates ids made by this process even when the clock returns the same nanosecond twice.
std::atomic<uint64_t> g_id_counter { 0 };

uint64_t now_unix_ns()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before 1970 gives 0 here; converting a negative count to unsigned would give a
    // huge one.
    return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

int64_t now_unix_seconds()
{
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

std::tm utc_of(int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return tm;
}

// An absent value becomes an explicit null, so the key stays present in the JSON.
nlohmann::json optional_json(std::optional<std::string> const& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

} // namespace

// Both "dev" and "slot" map to "dev"; an unknown or empty label falls through to "public".
std::string_view flavor_for_label(std::string_view app_label)
{
    if (app_label == "dev" || app_label == "slot")
        return "dev";
    if (app_label == "bridge")
        return "bridge";
    return "public";
}

// The first three groups hold the 64 bits of the nanosecond clock, the fourth the low 16 bits of
// the process id, the last the counter. With process id 4242 the first id ends in
// "-1092-000000000000". The id has the shape of a UUID but contains no random part.
std::string new_lifecycle_id()
{
    auto t = now_unix_ns();
    auto p = static_cast<uint64_t>(::getpid());
    auto c = g_id_counter.fetch_add(1);
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", (t >> 32) & 0xffffffffu, (t >> 16) & 0xffffu, t & 0xffffu,
        p & 0xffffu, c & 0xffffffffffffull);
}

std::string utc_timestamp_of(int64_t unix_seconds)
{
    auto tm = utc_of(unix_seconds);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. Negative input was
    // clamped by utc_of, so -5 gives "1970-01-01T00:00:00Z".
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string utc_date_of(int64_t unix_seconds)
{
    auto tm = utc_of(unix_seconds);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string utc_timestamp_now() { return utc_timestamp_of(now_unix_seconds()); }
std::string utc_date_today() { return utc_date_of(now_unix_seconds()); }

LifecycleState::LifecycleState(Fields fields)
    : m_fields(std::move(fields))
{
}

// Reading does not check m_poisoned, so the summary still answers after changes are refused.
nlohmann::json LifecycleState::summary() const
{
    std::lock_guard lock(m_mutex);
    auto const& f = m_fields;
    nlohmann::json crashed = nullptr;
    if (f.crashed_boot) {
        crashed = {
            { "app_version", f.crashed_boot->app_version },
            { "boot_id", f.crashed_boot->boot_id },
            { "checkpoints", checkpoints_json(f.crashed_boot->checkpoints) },
            { "started_at_unix_ms", f.crashed_boot->started_at_unix_ms },
        };
    }
    // boot_id turns empty once a clean shutdown has removed the current record, while boot_kind
    // keeps the value set at start.
    return {
        { "boot_id", f.persisted.current_boot ? f.persisted.current_boot->boot_id : std::string() },
        { "boot_kind", f.boot_kind },
        { "boot_started_unix_ms", f.boot_started_unix_ms },
        { "crashed_boot", std::move(crashed) },
        { "first_install_at", f.persisted.first_install_at },
        { "install_id", f.persisted.install_id },
        { "last_event_before_shutdown", optional_json(f.last_event_before_shutdown) },
        { "previous_app_version", optional_json(f.previous_app_version) },
    };
}

// Adds to the open boot record and saves the whole state. The change and the copy happen under the
// lock, the disk write after it, so readers do not wait for the disk.
Result<void> LifecycleState::register_checkpoint(std::string const& event, uint64_t ts_unix_ms)
{
    std::filesystem::path path;
    PersistedState copy;
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return make_error(k_poisoned);
        // A time before the start wraps in the unsigned subtraction and the cast turns it
        // negative: start 5000 and time 4000 give -1000.
        auto delay = static_cast<int64_t>(ts_unix_ms - m_fields.boot_started_unix_ms);
        // This comes before the current_boot check so that a mount is still noted when no record
        // is open, as in a start without a state file.
        if (event == "app_mounted")
            note_app_mounted(m_fields.boot_context, m_fields.mount_flag, delay);
        if (!m_fields.persisted.current_boot)
            return {};
        m_fields.persisted.current_boot->checkpoints.push_back({ event, ts_unix_ms, delay });
        path = m_fields.state_path;
        copy = m_fields.persisted;
    }
    return save_persisted_state(path, copy);
}

uint64_t LifecycleState::boot_started_unix_ms() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.boot_started_unix_ms;
}

Result<void> LifecycleState::record_clean_shutdown()
{
    std::filesystem::path path;
    PersistedState copy;
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return make_error(k_poisoned);
        auto today = utc_date_today();
        // Taking the record out is what makes the next start count as not crashed. A second call
        // finds none and leaves the version and date as they were. The date is the day of the
        // shutdown, even if the run began the day before.
        if (auto boot = std::exchange(m_fields.persisted.current_boot, std::nullopt)) {
            m_fields.persisted.last_clean_app_version = boot->app_version;
            m_fields.persisted.last_clean_boot_date_utc = today;
        }
        path = m_fields.state_path;
        copy = m_fields.persisted;
    }
    return save_persisted_state(path, copy);
}

std::string LifecycleState::boot_kind() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.boot_kind;
}

BootContext LifecycleState::boot_context() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.boot_context;
}

MountFlag LifecycleState::mount_flag() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.mount_flag;
}

void LifecycleState::poison_for_tests()
{
    std::lock_guard lock(m_mutex);
    m_poisoned = true;
}

// The state is loaded, the old boot record is taken out, the kind is chosen, and the new record is
// saved before the ping is built. Without a state path the run is "skip", with neither ping nor
// watchdog.
OpenedBoot open_boot(Result<std::filesystem::path> const& state_path, LifecycleInit const& init)
{
    std::string flavor(flavor_for_label(init.app_label));
    auto flag = std::make_shared<std::atomic<uint8_t>>(k_mount_waiting);
    LifecycleState::Fields f;
    f.mount_flag = flag;
    if (!state_path) {
        spdlog::warn("[lifecycle] state_path failed: {}", state_path.error().message);
        f.boot_kind = "skip";
        f.boot_context = { "", "", init.version, flavor, "skip" };
        f.boot_started_unix_ms = now_unix_ms();
        return { std::make_shared<LifecycleState>(std::move(f)), std::nullopt, false };
    }
    f.state_path = *state_path;
    f.persisted = load_persisted_state(f.state_path);
    f.boot_started_unix_ms = now_unix_ms();
    auto today = utc_date_today();
    // Must be read before an id is assigned below, or a first install could no longer be
    // recognised.
    bool had_install = !f.persisted.install_id.empty();
    if (!had_install) {
        f.persisted.install_id = new_lifecycle_id();
        f.persisted.first_install_at = utc_timestamp_now();
    }
    // A clean shutdown would have removed this record, so finding one means the previous run did
    // not finish.
    f.crashed_boot = std::exchange(f.persisted.current_boot, std::nullopt);
    if (f.crashed_boot && !f.crashed_boot->checkpoints.empty())
        f.last_event_before_shutdown = f.crashed_boot->checkpoints.back().event;
    // This is a reference into f.persisted, so its last use must come before f is moved into the
    // state.
    auto const& last_clean = f.persisted.last_clean_app_version;
    if (!last_clean.empty() && last_clean != init.version)
        f.previous_app_version = last_clean;

    // The order sets the priority: crash, install, version change, first start of a new day, then
    // "skip". With last clean version 1.2.0 and 1.3.0 starting, the kind is "version_update",
    // unless a crashed record was found.
    if (!had_install || f.crashed_boot)
        f.boot_kind = f.crashed_boot ? "crash_recovery" : "install";
    else if (f.previous_app_version)
        f.boot_kind = "version_update";
    else if (f.persisted.last_clean_boot_date_utc != today)
        f.boot_kind = "daily_heartbeat";
    else
        f.boot_kind = "skip";

    BootRecord boot { new_lifecycle_id(), f.boot_started_unix_ms, { { std::string(k_native_setup), f.boot_started_unix_ms, 0 } }, init.version };
    // The record is saved on "skip" starts too, since a later crash can be detected only if it is
    // on disk. A failed save is logged and the start goes on.
    f.persisted.current_boot = boot;
    if (auto saved = save_persisted_state(f.state_path, f.persisted); !saved)
        spdlog::warn("[lifecycle] {}", saved.error().message);

    std::optional<BootPing> ping;
    if (f.boot_kind != "skip") {
        // After a crash the checkpoints are those of the crashed run, while boot_id and
        // app_version belong to this one.
        ping = BootPing {
            .install_id = f.persisted.install_id,
            .boot_id = boot.boot_id,
            .boot_kind = f.boot_kind,
            .checkpoints = f.crashed_boot ? f.crashed_boot->checkpoints : boot.checkpoints,
            .app_version = init.version,
            .flavor = flavor,
            .last_event_before_shutdown = f.last_event_before_shutdown,
            .last_clean_app_version = last_clean.empty() ? std::nullopt : std::optional(last_clean),
            .crashed = f.crashed_boot.has_value(),
            .webkit_version = init.webkit_version,
        };
    }
    f.boot_context = { boot.boot_id, f.persisted.install_id, init.version, flavor, f.boot_kind };
    return { std::make_shared<LifecycleState>(std::move(f)), std::move(ping), true };
}

std::shared_ptr<LifecycleState> init_lifecycle(shell::App& app, LifecycleInit const& init)
{
    auto opened = open_boot(lifecycle_state_path(app.app_data_dir()), init);
    if (opened.ping)
        send_boot_ping(*opened.ping);
    // The flag is a shared pointer, so the watchdog thread and the state see the same atomic
    // value.
    if (opened.watchdog)
        start_mount_watchdog(app, opened.state->boot_context(), opened.state->mount_flag());
    return opened.state;
}

} // namespace zv::lifecycle
