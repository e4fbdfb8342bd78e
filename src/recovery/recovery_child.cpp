/*
 * Runs the assistant's side of the exchange: it checks that the process named in its third
 * argument is its own parent, waits for a "ready" line, then opens one window on built-in pages.
 * Clicks leave as lines on the protocol descriptor, through callbacks built in run_recovery_child.
 * The parent's answer comes back on standard input to a detached thread, which shares
 * RecoveryFlags with the window's handlers. That thread ends the app, relaunches the executable or
 * brings up the failure page.
 */
#include <recovery/recovery_child.hpp>

#include <recovery/child_process.hpp>
#include <recovery/recovery_pages.hpp>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include <shell/app.hpp>

namespace zv::recovery {

namespace {

constexpr int k_parent_wait_ms = 30'000;

// One assistant per process: the host it was started with.
RecoveryHost g_host;

void show_recovery_failure(shell::App& app, RecoveryFlags& flags)
{
    // Set before the window lookup: from here on guard_recovery_navigation sends no more
    // "confirm", even if there is no window to update.
    flags.failed = true;
    auto window = app.window(k_window_label);
    if (!window)
        return;
    if (auto titled = window->set_title(std::string(k_failure_title)); !titled)
        std::fprintf(stderr, "recovery error title: %s\n", titled.error().message.c_str());
    if (auto moved = g_host.navigate(*window, std::string(k_failure_address)); !moved)
        std::fprintf(stderr, "recovery error navigation: %s\n", moved.error().message.c_str());
}

Result<void> relaunch_app(std::filesystem::path const& executable, std::vector<std::string> const& child_args)
{
    // The first three entries are program, flag and parent id; the rest are the parent's own
    // arguments. {app, flag, "412", "--x"} relaunches with {"--x"}, and exactly three entries give
    // an empty list.
    std::vector<std::string> args;
    if (child_args.size() > 3)
        args.assign(child_args.begin() + 3, child_args.end());
    return spawn_detached(executable, args);
}

void parent_wait_thread(shell::App& app, std::shared_ptr<LineReader> input, Fd parent, std::shared_ptr<RecoveryFlags> flags,
    std::vector<std::string> child_args)
{
    // Only one line is ever read here. The outer result carries a read error, the inner optional
    // is empty at end of input, so both must be tested before the text is.
    auto line = input->read_line();
    if (!line || (*line && trim(**line) == "failed")) {
        show_recovery_failure(app, *flags);
        return;
    }
    // End of input or an unknown line means there is nothing to restart, so the assistant closes
    // quietly.
    if (!*line || trim(**line) != "restart") {
        parent.reset();
        app.request_exit(0);
        return;
    }
    auto restarted = [&]() -> Result<void> {
        // "restart" arrives while the parent is still running. Relaunching waits for its end, so
        // the two instances do not overlap; a nonzero result, such as 258 on a timeout, stops the
        // relaunch.
        if (auto waited = wait_process(parent, k_parent_wait_ms); waited != 0)
            return make_error(fmt::format("parent wait: {}", waited));
        auto executable = TRY(current_executable());
        return relaunch_app(executable, child_args);
    }();
    if (restarted) {
        app.request_exit(0);
        return;
    }
    std::fprintf(stderr, "recovery restart failed: %s\n", restarted.error().message.c_str());
    std::fflush(stderr);
    show_recovery_failure(app, *flags);
}

shell::WindowConfig recovery_window_config()
{
    shell::WindowConfig config;
    config.label = std::string(k_window_label);
    config.url = std::string(k_start_address);
    config.title = std::string(k_window_title);
    config.width = 650;
    config.height = 490;
    return config;
}

} // namespace

void run_recovery_child(shell::Context context, RecoveryHost host, int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 3 || !host.make || !host.navigate)
        return;
    g_host = std::move(host);
    auto parent_pid = parse_parent_pid(args[2]);
    // Only the process that started us may steer us.
    if (!parent_pid || static_cast<pid_t>(*parent_pid) != ::getppid())
        return;
    auto parent = open_process(static_cast<pid_t>(*parent_pid));
    if (!parent)
        return;
    // A parent gone away must show up as a failed write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    // The same reader is later handed to parent_wait_thread, so a "restart" sent right behind
    // "ready" still reaches it.
    auto input = std::make_shared<LineReader>(STDIN_FILENO);
    auto first = input->read_line();
    if (!first || !*first || trim(**first) != "ready")
        return;

    // The web view's helper processes inherit the standard output and log on it: the protocol
    // moves to a descriptor of its own, which they do not inherit, and their lines go to stderr.
    int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol >= 0)
        (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
    else
        protocol = STDOUT_FILENO;

    // Drops the application's configured windows, so the assistant's window is the only one
    // created below.
    context.config.windows.clear();
    context.config.identifier += ".recovery-assistant";
    auto flags = std::make_shared<RecoveryFlags>();
    // The callbacks are needed to build the app they act on. This cell is filled after the build,
    // and they must not run before then.
    auto app_cell = std::make_shared<shell::App*>(nullptr);
    RecoveryActions actions {
        [protocol](std::string_view line) { return write_all(protocol, std::string(line) + "\n"); },
        [app_cell] { (*app_cell)->request_exit(0); },
        [app_cell, flags] { show_recovery_failure(**app_cell, *flags); },
    };
    shell::PrivateWebView view;
    view.scheme = "recovery";
    view.serve = [](std::string const& path) {
        auto page = serve_recovery_page(path);
        return shell::SchemePage { page.status, std::move(page.body), std::move(page.headers) };
    };
    view.data_dir = std::filesystem::temp_directory_path() / fmt::format("kelvra-recovery-{}", ::getpid());
    view.allow_navigation = [flags, actions](std::string const& uri) { return guard_recovery_navigation(uri, *flags, actions); };
    view.on_load = [flags](shell::PageLoadEvent event, std::string const& uri) {
        track_confirmation_page(event == shell::PageLoadEvent::Finished, uri, *flags);
    };
    shell::AppBuilder builder;
    auto app = builder.build(std::move(context), g_host.make(std::string(k_window_label), std::move(view)));
    // Exits with 101 here because a plain return would end the process with code 0.
    if (!app) {
        std::fprintf(stderr, "recovery assistant runtime: %s\n", app.error().message.c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    *app_cell = app->get();
    if (auto window = (*app)->create_window(recovery_window_config()); !window) {
        std::fprintf(stderr, "recovery window: %s\n", window.error().message.c_str());
        return;
    }
    // Started only once the window exists, so an early "failed" finds a window to update.
    std::thread(parent_wait_thread, std::ref(**app), input, std::move(*parent), flags, std::move(args)).detach();
    (*app)->run({});
}

} // namespace zv::recovery
