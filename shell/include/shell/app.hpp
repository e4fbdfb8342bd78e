#pragma once
// The shell core: command routing, events, managed state, windows, threads.
#include <core/error.hpp>
#include <shell/capabilities.hpp>
#include <shell/config.hpp>
#include <shell/events.hpp>
#include <shell/invoke.hpp>
#include <shell/task_pool.hpp>
#include <shell/window.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace zv::shell {

class App;
class Host;

// A shell service reached by the page as "plugin:<name>|<command>".
struct Service {
    std::string name;
    // Takes the call (name already split off) and answers it.
    std::function<void(App&, Invoke&&, std::string_view command)> handle;
};

using SetupHook = std::function<Result<void>(App&)>;
using PageLoadHook = std::function<void(Window&, std::string const& url)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent&)>;

class App {
public:
    App(Context context, std::unique_ptr<Host> host);
    ~App();
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    Context const& context() const { return m_context; }
    AppConfig const& config() const { return m_context.config; }
    std::filesystem::path const& app_data_dir() const { return m_app_data_dir; }
    std::string const& invoke_key() const { return m_invoke_key; }
    // The folders the scope patterns name, resolved once, at the first call that needs them:
    // resolving them is a few dozen system calls that a start serving no file call need not make.
    PathVariables const& path_variables() const;

    // Managed state, keyed by type; one value per type, set once.
    template<typename T>
    void manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_state_mutex);
        m_states.try_emplace(std::type_index(typeid(T)), std::move(value));
    }
    template<typename T>
    std::shared_ptr<T> state() const
    {
        std::lock_guard lock(m_state_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Events to every window, or to the window of one label. `payload` is JSON text.
    void emit(std::string_view event, std::string payload);
    // Fails when no window of `label` is open or its page cannot receive events.
    Result<void> emit_to(std::string_view label, std::string_view event, std::string payload);

    std::shared_ptr<Window> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    Result<std::shared_ptr<Window>> create_window(WindowConfig const& config);
    void forget_window(std::string_view label);

    // The main-thread executor: runs `task` on the thread of the event loop.
    void run_on_main(std::function<void()> task);
    TaskPool& runtime() { return m_runtime; }
    TaskPool& blocking_pool() { return m_blocking; }

    // Entry point of every page call, from any host. Checks the key, routes "plugin:" names to
    // the services and every other name to the command handler; unknown names are answered
    // "Command {} not found". A wrong key drops the call unanswered and returns false. A call
    // named "__batch" carries several calls, each routed as if it had come alone (batch.hpp).
    bool accept_call(std::string_view presented_key, Invoke&& call);

    // A stop signal (SIGTERM, SIGINT) arrived: set from the signal handler itself, before the
    // exit request reaches the event loop, so that an instance already ending answers no one.
    static void note_stop_signal() noexcept;
    static bool stop_signal_received() noexcept;

    // An exit request from the page or the system: goes through the run-event hook.
    // `code` is none when the exit comes from the last window closing.
    void request_exit(std::optional<int> code);
    // A window asks to close: the hooks see the request, then its destruction; the last window
    // closing requests the exit.
    void close_window(std::string const& label);
    // Ends the process from the event loop after the final run event.
    [[noreturn]] void exit_now(int code);

    // Host callbacks.
    void dispatch_run_event(RunEvent& event);
    void dispatch_window_event(Window& window, WindowEvent& event);
    void page_loaded(Window& window, std::string const& url);
    Host& host() { return *m_host; }

    // Runs the event loop on the calling (main) thread; does not return.
    [[noreturn]] void run(RunEventHook hook);

private:
    friend class AppBuilder;

    // A call past the key check: to its service or to the command handler.
    void route_call(Invoke&& call);
    void run_batch(Invoke&& call);

    Context m_context;
    std::unique_ptr<Host> m_host;
    std::filesystem::path m_app_data_dir;
    mutable std::once_flag m_path_variables_once;
    mutable PathVariables m_path_variables;
    std::string m_invoke_key;

    std::vector<Service> m_services;
    CommandHandler m_command_handler;
    SetupHook m_setup;
    PageLoadHook m_page_load;
    std::vector<WindowEventHook> m_window_hooks;
    RunEventHook m_run_hook;

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;

    mutable std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> m_windows;

    TaskPool m_runtime;
    TaskPool m_blocking;
    bool m_ready_seen { false };
};

class AppBuilder {
public:
    AppBuilder& on_page_load(PageLoadHook hook);
    AppBuilder& plugin(Service service);
    AppBuilder& setup(SetupHook hook);
    AppBuilder& on_window_event(WindowEventHook hook);
    AppBuilder& invoke_handler(CommandHandler handler);
    // Builds the application on the given host; fails when the data folder or host cannot be set up.
    Result<std::unique_ptr<App>> build(Context context, std::unique_ptr<Host> host);

private:
    std::vector<Service> m_services;
    CommandHandler m_command_handler;
    SetupHook m_setup;
    PageLoadHook m_page_load;
    std::vector<WindowEventHook> m_window_hooks;
};

// The end of a start that could not build the application, its setup hook included: the
// message on standard error and exit code 101, with no destructor run on the way.
[[noreturn]] void exit_with_build_error(std::string const& message);

} // namespace zv::shell
