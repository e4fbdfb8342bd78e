#include <shell/app.hpp>
#include <shell/batch.hpp>
#include <shell/host.hpp>

#include <core/fs.hpp>
#include <shell/capabilities.hpp>
#include <core/paths.hpp>
#include <core/random.hpp>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include <atomic>

namespace zv::shell {

namespace {

std::string random_key()
{
    unsigned char bytes[32];
    if (!fill_random(bytes, sizeof bytes))
        std::abort();
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

unsigned runtime_threads()
{
    auto n = std::thread::hardware_concurrency();
    return n < 2 ? 2 : n;
}

constexpr unsigned k_blocking_threads = 32;

// Time independent of where the keys differ. Written here rather than taken from libcrypto,
// which every call would then open.
bool same_key(std::string_view presented, std::string_view key)
{
    if (presented.size() != key.size())
        return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < key.size(); ++i)
        diff = diff | static_cast<unsigned char>(presented[i] ^ key[i]);
    return diff == 0;
}

} // namespace

App::App(Context context, std::unique_ptr<Host> host)
    : m_context(std::move(context))
    , m_host(std::move(host))
    , m_invoke_key(random_key())
    , m_runtime(runtime_threads(), "zv-runtime")
    , m_blocking(k_blocking_threads, "zv-blocking")
{
}

PathVariables const& App::path_variables() const
{
    std::call_once(m_path_variables_once, [this] { m_path_variables = PathVariables::for_identifier(m_context.config.identifier); });
    return m_path_variables;
}

App::~App()
{
    m_runtime.stop();
    m_blocking.stop();
}

void App::emit(std::string_view event, std::string payload)
{
    m_host->deliver_event(std::nullopt, std::string(event), payload);
}

Result<void> App::emit_to(std::string_view label, std::string_view event, std::string payload)
{
    return m_host->deliver_event(std::string(label), std::string(event), payload);
}

std::shared_ptr<Window> App::window(std::string_view label) const
{
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const
{
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::string> out;
    for (auto const& [label, _] : m_windows)
        out.push_back(label);
    return out;
}

Result<std::shared_ptr<Window>> App::create_window(WindowConfig const& config)
{
    if (window(config.label))
        return make_error(fmt::format("a window with label `{}` already exists", config.label));
    auto created = TRY(m_host->create_window(*this, config));
    std::lock_guard lock(m_windows_mutex);
    m_windows.emplace(config.label, created);
    return created;
}

void App::forget_window(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    if (auto it = m_windows.find(label); it != m_windows.end())
        m_windows.erase(it);
}

void App::run_on_main(std::function<void()> task)
{
    m_host->post_main(std::move(task));
}

bool App::accept_call(std::string_view presented_key, Invoke&& call)
{
    if (!same_key(presented_key, m_invoke_key)) {
        std::fprintf(stderr, "[shell] invoke key mismatch: call to `%s` dropped\n", call.command.c_str());
        return false;
    }
    if (call.command == k_batch_command)
        run_batch(std::move(call));
    else
        route_call(std::move(call));
    return true;
}

void App::run_batch(Invoke&& call)
{
    if (call.body.raw) {
        call.reply.reject("invalid batch: a batch is JSON text, not raw bytes");
        return;
    }
    auto calls = parse_batch(call.body.bytes);
    if (!calls) {
        call.reply.reject(calls.error().message);
        return;
    }
    BatchAnswer answer(*calls, call.reply);
    for (size_t i = 0; i < calls->size(); ++i) {
        // JSON only: the raw-body command cannot take its bytes from a batch.
        Invoke one;
        one.command = std::move((*calls)[i].command);
        one.body.bytes = std::move((*calls)[i].body);
        one.window_label = call.window_label;
        one.reply = answer.reply_for(i);
        route_call(std::move(one));
    }
}

void App::route_call(Invoke&& call)
{
    call.app = this;
    constexpr std::string_view plugin_prefix = "plugin:";
    if (call.command.starts_with(plugin_prefix)) {
        std::string_view rest = std::string_view(call.command).substr(plugin_prefix.size());
        auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            auto service_name = rest.substr(0, bar);
            if (!m_context.capabilities) {
                call.reply.reject(fmt::format("Command {} not allowed by ACL", call.command));
                return;
            }
            auto scope = m_context.capabilities->check(rest, call.window_label);
            if (!scope) {
                call.reply.reject(scope.error().message);
                return;
            }
            call.scope = std::make_shared<ResolvedScope const>(std::move(*scope));
            for (auto const& service : m_services) {
                if (service.name == service_name) {
                    std::string command(rest.substr(bar + 1));
                    service.handle(*this, std::move(call), command);
                    return;
                }
            }
        }
        call.reply.reject(fmt::format("Command {} not found", call.command));
        return;
    }
    Reply reply = call.reply;
    std::string name = call.command;
    if (!m_command_handler || !m_command_handler(std::move(call)))
        reply.reject(fmt::format("Command {} not found", name));
}

namespace {
    std::atomic<bool> g_stop_signal { false };
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}

void App::note_stop_signal() noexcept { g_stop_signal.store(true, std::memory_order_relaxed); }

bool App::stop_signal_received() noexcept { return g_stop_signal.load(std::memory_order_relaxed); }

void App::request_exit(std::optional<int> code)
{
    run_on_main([this, code] {
        RunEvent event { RunEventKind::ExitRequested };
        event.exit_code = code;
        dispatch_run_event(event);
        if (!event.prevent_exit)
            exit_now(code.value_or(0));
    });
}

void App::close_window(std::string const& label)
{
    run_on_main([this, label] {
        auto target = window(label);
        if (!target)
            return;
        WindowEvent close { WindowEventKind::CloseRequested };
        dispatch_window_event(*target, close);
        if (close.prevent_close)
            return;
        (void)target->close();
        WindowEvent destroyed { WindowEventKind::Destroyed };
        dispatch_window_event(*target, destroyed);
        forget_window(label);
        if (window_labels().empty())
            request_exit(std::nullopt);
    });
}

void App::exit_now(int code)
{
    RunEvent event { RunEventKind::Exit };
    event.exit_code = code;
    if (m_run_hook)
        m_run_hook(*this, event);
    std::fflush(nullptr);
    std::_Exit(code);
}

void App::dispatch_run_event(RunEvent& event)
{
    if (event.kind == RunEventKind::Ready && !m_ready_seen) {
        m_ready_seen = true;
        for (auto const& config : m_context.config.windows) {
            if (!config.create)
                continue;
            if (auto created = create_window(config); !created)
                std::fprintf(stderr, "[shell] window `%s` not created: %s\n", config.label.c_str(), created.error().message.c_str());
        }
        if (m_setup) {
            if (auto done = m_setup(*this); !done)
                exit_with_build_error(done.error().message);
        }
    }
    if (m_run_hook)
        m_run_hook(*this, event);
}

void App::dispatch_window_event(Window& window, WindowEvent& event)
{
    for (auto const& hook : m_window_hooks)
        hook(window, event);
    if (m_run_hook) {
        RunEvent run { RunEventKind::WindowEvent };
        run.window_label = window.label();
        run.window_event = event;
        m_run_hook(*this, run);
        // The run hook may keep the window open too.
        if (run.window_event->prevent_close)
            event.prevent_close = true;
    }
}

void App::page_loaded(Window& window, std::string const& url)
{
    if (m_page_load)
        m_page_load(window, url);
}

void App::run(RunEventHook hook)
{
    m_run_hook = std::move(hook);
    m_host->run_loop(*this);
    exit_now(0);
}

AppBuilder& AppBuilder::on_page_load(PageLoadHook hook)
{
    m_page_load = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::plugin(Service service)
{
    m_services.push_back(std::move(service));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHook hook)
{
    m_window_hooks.push_back(std::move(hook));
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler)
{
    m_command_handler = std::move(handler);
    return *this;
}

void exit_with_build_error(std::string const& message)
{
    std::fprintf(stderr, "error while building the application: %s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(101);
}

Result<std::unique_ptr<App>> AppBuilder::build(Context context, std::unique_ptr<Host> host)
{
    auto data_dir = TRY(zv::app_data_dir(context.config.identifier));
    TRY(zv::fs::create_dirs(data_dir, 0700));
    auto app = std::make_unique<App>(std::move(context), std::move(host));
    app->m_app_data_dir = data_dir;
    app->m_services = std::move(m_services);
    app->m_command_handler = std::move(m_command_handler);
    app->m_setup = std::move(m_setup);
    app->m_page_load = std::move(m_page_load);
    app->m_window_hooks = std::move(m_window_hooks);
    TRY(app->m_host->start(*app));
    return app;
}

} // namespace zv::shell
