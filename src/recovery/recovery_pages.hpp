#pragma once
// The recovery assistant's own pages and the rules of its window: what each address serves,
// which navigations go through, and what a click on a choice sends to the parent.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::recovery {

inline constexpr std::string_view k_recovery_flag = "--kelvra-recovery-assistant";
inline constexpr std::string_view k_window_label = "recovery-assistant";
inline constexpr std::string_view k_start_address = "recovery://localhost/";
inline constexpr std::string_view k_failure_address = "recovery://localhost/failed";
inline constexpr std::string_view k_window_title = "Secours Zentrova — processus indépendant";
inline constexpr std::string_view k_failure_title = "Relance impossible — fermez ce secours puis utilisez votre lanceur Zentrova";
inline constexpr std::string_view k_page_policy = "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

// Shared by the window's handlers and the parent-wait thread.
struct RecoveryFlags {
    std::atomic<bool> confirmation_ready { false };
    std::atomic<bool> failed { false };
};

struct RecoveryPage {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What a choice does outside the page.
struct RecoveryActions {
    std::function<bool(std::string_view line)> write_line; // to the parent; false when it failed
    std::function<void()> exit_app;
    std::function<void()> show_failure;
};

// A decimal number that fits in 32 unsigned bits, one leading "+" allowed.
std::optional<uint32_t> parse_parent_pid(std::string_view text);

RecoveryPage serve_recovery_page(std::string_view path);
// Whether the window may navigate to `uri`; a choice address runs its action and is refused.
bool guard_recovery_navigation(std::string_view uri, RecoveryFlags& flags, RecoveryActions const& actions);
// On every page-load event: ready only once the confirmation page has finished loading.
void track_confirmation_page(bool finished, std::string_view uri, RecoveryFlags& flags);

} // namespace zv::recovery
