#pragma once
// What a host (headless HTTP, windowed GTK) provides to the shell core.
#include <core/error.hpp>
#include <shell/config.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::shell {

class App;
class Window;

class Host {
public:
    virtual ~Host() = default;

    // Prepares the host once the application exists (servers, web contexts).
    virtual Result<void> start(App& app) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(App& app, WindowConfig const& config) = 0;
    // Delivers one event to the window of `label`, or to every window when none.
    virtual void deliver_event(std::optional<std::string> const& label, std::string const& event, std::string const& payload) = 0;
    virtual void post_main(std::function<void()> task) = 0;
    // Runs the event loop on the calling thread until quit().
    virtual void run_loop(App& app) = 0;
    virtual void quit() = 0;
};

} // namespace zv::shell
