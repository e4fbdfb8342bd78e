#pragma once
// The lifecycle state: boot kinds, checkpoints and the clean-shutdown mark.
#include <lifecycle/pings.hpp>
#include <lifecycle/state_file.hpp>
#include <lifecycle/webview_watchdog.hpp>

#include <core/error.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::shell {
class App;
}

namespace zv::lifecycle {

inline constexpr char const* k_poisoned = "poisoned lock: another task failed inside";

// "install", "crash_recovery", "version_update", "daily_heartbeat" or "skip".
std::string_view flavor_for_label(std::string_view app_label);

std::string new_lifecycle_id();
std::string utc_timestamp_now();
std::string utc_date_today();
std::string utc_timestamp_of(int64_t unix_seconds);
std::string utc_date_of(int64_t unix_seconds);

class LifecycleState {
public:
    struct Fields {
        std::filesystem::path state_path;
        PersistedState persisted;
        std::string boot_kind;
        BootContext boot_context;
        std::optional<std::string> previous_app_version;
        std::optional<BootRecord> crashed_boot;
        std::optional<std::string> last_event_before_shutdown;
        MountFlag mount_flag;
        uint64_t boot_started_unix_ms {};
    };

    explicit LifecycleState(Fields fields);

    // The boot summary of `lifecycle_init` (keys in byte order).
    nlohmann::json summary() const;
    Result<void> register_checkpoint(std::string const& event, uint64_t ts_unix_ms);
    // Marks the run as cleanly shut down.
    Result<void> record_clean_shutdown();

    std::string boot_kind() const;
    BootContext boot_context() const;
    uint64_t boot_started_unix_ms() const;
    MountFlag mount_flag() const;
    // Models a holder that failed inside the lock: every later change is refused.
    void poison_for_tests();

private:
    mutable std::mutex m_mutex;
    bool m_poisoned { false };
    Fields m_fields;
};

struct LifecycleInit {
    std::string version;
    std::string app_label;
    std::optional<std::string> webkit_version;
};

// The boot as classified and saved, with the ping to send (none for "skip" or without a file).
struct OpenedBoot {
    std::shared_ptr<LifecycleState> state;
    std::optional<BootPing> ping;
    bool watchdog {};
};
OpenedBoot open_boot(Result<std::filesystem::path> const& state_path, LifecycleInit const& init);

// Loads the state, classifies the boot and starts the boot ping and the mount watchdog.
std::shared_ptr<LifecycleState> init_lifecycle(shell::App& app, LifecycleInit const& init);

} // namespace zv::lifecycle
