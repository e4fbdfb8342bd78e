#pragma once
// One window of the shell. Each host (headless, windowed) implements it in its own file.
#include <core/error.hpp>
#include <shell/config.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::shell {

// What a window's web process said of itself, enough to find that very process under /proc:
// its pid namespace, its pid there, its start time in clock ticks since boot.
struct WebProcessIdentity {
    std::string pid_namespace;
    uint32_t inner_pid {};
    uint64_t start_ticks {};
    bool operator==(WebProcessIdentity const&) const = default;
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::string const& label() const = 0;
    virtual Result<std::string> title() const = 0;
    virtual Result<void> set_title(std::string const& title) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<void> close() = 0;
    // Runs a script in the window's page (no result).
    virtual Result<void> eval(std::string const& script) = 0;
    // Loads the window's page anew; refused when the window is gone.
    virtual Result<void> reload() = 0;
    virtual WindowConfig const& config() const = 0;
    // The web process that last told this window's view it serves it; none without a display or
    // before it spoke.
    virtual std::optional<WebProcessIdentity> web_process() const { return std::nullopt; }
};

} // namespace zv::shell
