#pragma once
// Reports a page that never mounts, once per start, and a late mount after that report.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::shell {
class App;
}

namespace zv::lifecycle {

struct BootContext {
    std::string boot_id;
    std::string install_id;
    std::string app_version;
    std::string flavor;
    std::string boot_kind;
};

// 0 waiting, 1 mounted, 2 fired; changed only atomically.
using MountFlag = std::shared_ptr<std::atomic<uint8_t>>;
inline constexpr uint8_t k_mount_waiting = 0;
inline constexpr uint8_t k_mount_mounted = 1;
inline constexpr uint8_t k_mount_fired = 2;

inline constexpr uint64_t k_watchdog_delay_secs = 10;

// Tests shorten the wait; the reports still say 10 s.
void set_mount_watchdog_wait_for_tests(std::chrono::milliseconds wait);

nlohmann::json build_webview_error_report(BootContext const& context, std::string const& checkpoint,
    std::string const& error_class, std::string const& error_type, std::string const& message, nlohmann::json const& extra);

std::string never_mounted_message();
std::string late_mount_message(int64_t delay_ms);

// The page-side script that sends the bootstrap's buffered errors, with the user's consent.
std::string js_errors_dump_script(std::string const& install_id, std::string const& app_version, std::string const& api_base);
void dump_page_js_errors(shell::App& app, std::string const& install_id, std::string const& app_version);

// Starts the watchdog thread; returns at once.
void start_mount_watchdog(shell::App& app, BootContext context, MountFlag flag);
void note_app_mounted(BootContext const& context, MountFlag const& flag, int64_t delay_ms);

} // namespace zv::lifecycle
