#pragma once
// The lifecycle pings and the one poster every lifecycle report goes through.
#include <lifecycle/state_file.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::lifecycle {

// The fixed names of the two stages that run before the page: the pre-start ping's name, source
// and id prefix, and the native set-up stage (first checkpoint, boot ping source).
inline constexpr std::string_view k_prestart = "prestart";
inline constexpr std::string_view k_prestart_marker = "prestart-";
inline constexpr std::string_view k_native_setup = "native_setup";

// The built-in maker API origin, handed over by the process entry before the first ping.
void set_builtin_api_base(std::string_view base);
// KELVRA_API_URL when set, not empty and safe to send to (https, or http to this machine), else
// the built-in origin; "" when the variable is refused, and then nothing is posted.
std::string lifecycle_api_base();

// What the pings say of the platform: "linux" and the machine's architecture ("x86_64", "aarch64").
std::string_view platform_os();
std::string const& platform_arch();

// One POST of compact JSON with a 5 s limit and no key; the outcome is only logged.
void post_lifecycle_json(std::string const& url, nlohmann::json const& value, std::string_view label);

// The flavour a pre-start ping reads off the executable's path.
std::string_view prestart_flavor(std::string_view exe_path);
nlohmann::json prestart_ping_body(std::string_view version, std::string_view exe_path, uint64_t first_ms, uint64_t second_ms);

// Starts the pre-start ping's thread and returns at once. The thread loads the HTTP client
// only once the start has reached its host (`prestart_road_done`), or after a second: mapping
// that library beside the start slows the road to the window.
void send_prestart_ping(std::string_view version);
void prestart_road_done();

struct BootPing {
    std::string install_id;
    std::string boot_id;
    std::string boot_kind;
    std::vector<Checkpoint> checkpoints;
    std::string app_version;
    std::string flavor;
    std::optional<std::string> last_event_before_shutdown;
    std::optional<std::string> last_clean_app_version;
    bool crashed {};
    std::optional<std::string> webkit_version;
};

nlohmann::json boot_ping_body(BootPing const& ping);
// Builds the body here and posts it from a thread of its own.
void send_boot_ping(BootPing const& ping);

} // namespace zv::lifecycle
