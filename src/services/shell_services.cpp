#include <services/args.hpp>
#include <services/opener_rule.hpp>
#include <services/services.hpp>
#include <services/updater.hpp>

#include <app/identity.hpp>
#include <core/paths.hpp>
#include <shell/capabilities.hpp>
#include <os_ui/platform.hpp>
#include <os_ui/welcome_copy.hpp>
#include <os_ui/window_ops.hpp>
#include <shell/host.hpp>

#include <cmath>
#include <fmt/format.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zv::services {

namespace {

using nlohmann::json;

void not_found(shell::Invoke& call)
{
    call.reply.reject(fmt::format("Command {} not found", call.command));
}

// Starts a program without a shell, so an address can never become a command.
Result<void> spawn_detached(std::vector<std::string> const& argv)
{
    std::vector<char*> raw;
    for (auto const& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid;
    if (int rc = posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ); rc != 0)
        return make_error(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
    std::thread([pid] {
        int status;
        ::waitpid(pid, &status, 0);
    }).detach();
    return {};
}

constexpr double k_max_window_side = 16384;

void window_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    auto args = args_of(call);
    if (!args)
        return;
    auto label = args->value("label", call.window_label);
    if (command == "get_all_windows")
        return resolve_json(call, app.window_labels());
    // A page sizes only its own window: the grant names the caller, not the target.
    if (command == "set_size" && label != call.window_label)
        return (void)call.reply.reject(fmt::format("set_size: window `{}` may not size `{}`", call.window_label, label));
    auto window = app.window(label);
    if (!window)
        return (void)call.reply.reject(fmt::format("window not found: {}", label));
    auto answer = [&](auto result) {
        if (!result)
            call.reply.reject(result.error().message);
        else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, void>)
            resolve_json(call, nullptr);
        else
            resolve_json(call, *result);
    };
    if (command == "title")
        return answer(window->title());
    if (command == "set_title")
        return answer(window->set_title(args->value("value", std::string())));
    if (command == "show")
        return answer(window->show());
    if (command == "hide")
        return answer(window->hide());
    if (command == "is_visible")
        return answer(window->is_visible());
    if (command == "close") {
        app.close_window(label);
        return resolve_json(call, nullptr);
    }
    if (command == "scale_factor")
        return resolve_json(call, 1.0);
    if (command == "inner_size" || command == "outer_size")
        return resolve_json(call, json { { "width", window->config().width }, { "height", window->config().height } });
    if (command == "set_size") {
        auto number = [&](char const* key) {
            auto it = args->find(key);
            return it != args->end() && it->is_number() ? it->get<double>() : 0.0;
        };
        auto width = number("width"), height = number("height");
        if (!(width >= 1 && width <= k_max_window_side && height >= 1 && height <= k_max_window_side))
            return (void)call.reply.reject("set_size: invalid size");
        auto const* ops = os_ui::window_ops();
        if (!ops)
            return (void)call.reply.reject(os_ui::k_no_display);
        return answer(ops->resize_outer(*window, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))));
    }
    if (command == "is_resizable")
        return resolve_json(call, window->config().resizable);
    if (command == "is_decorated")
        return resolve_json(call, window->config().decorations);
    if (command == "is_closable")
        return resolve_json(call, window->config().closable);
    if (command == "is_focused" || command == "is_enabled")
        return resolve_json(call, true);
    if (command == "is_maximized" || command == "is_minimized" || command == "is_fullscreen" || command == "is_always_on_top")
        return resolve_json(call, false);
    if (command == "theme")
        return resolve_json(call, nullptr);
    not_found(call);
}

void path_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    auto args = args_of(call);
    if (!args)
        return;
    namespace stdfs = std::filesystem;
    auto p = stdfs::path(args->value("path", std::string()));
    if (command == "resolve_directory") {
        auto const& vars = app.path_variables();
        auto directory = args->value("directory", std::string());
        std::optional<stdfs::path> base;
        if (directory == "home")
            base = vars.home;
        else if (directory == "appData" || directory == "appLocalData")
            base = vars.app_data;
        else if (directory == "appCache")
            base = vars.app_cache;
        else if (directory == "appLog")
            base = vars.app_log;
        else if (directory == "desktop")
            base = vars.desktop;
        else if (directory == "document")
            base = vars.document;
        else if (directory == "download")
            base = vars.download;
        else if (directory == "temp")
            base = stdfs::temp_directory_path();
        if (!base)
            return (void)call.reply.reject(fmt::format("unknown directory `{}`", directory));
        auto sub = args->value("path", std::string());
        return resolve_json(call, (sub.empty() ? *base : *base / sub).string());
    }
    if (command == "basename")
        return resolve_json(call, p.filename().string());
    if (command == "dirname")
        return resolve_json(call, p.parent_path().string());
    if (command == "extname")
        return resolve_json(call, p.extension().string().empty() ? std::string() : p.extension().string().substr(1));
    if (command == "is_absolute")
        return resolve_json(call, p.is_absolute());
    if (command == "normalize")
        return resolve_json(call, p.lexically_normal().string());
    if (command == "join" || command == "resolve") {
        stdfs::path out;
        for (auto const& part : args->value("paths", json::array()))
            out /= part.get<std::string>();
        if (command == "resolve")
            out = stdfs::absolute(out).lexically_normal();
        return resolve_json(call, out.string());
    }
    not_found(call);
}

void app_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    if (command == "version")
        return resolve_json(call, app.config().version_text);
    if (command == "name")
        return resolve_json(call, app.config().product_name);
    if (command == "identifier")
        return resolve_json(call, app.config().identifier);
    if (command == "app_shell_version")
        return resolve_json(call, "1.0.0");
    if (command == "bundle_type")
        return resolve_json(call, nullptr);
    if (command == "register_listener" || command == "remove_listener")
        return resolve_json(call, nullptr);
    not_found(call);
}

void event_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    auto args = args_of(call);
    if (!args)
        return;
    auto event = args->value("event", std::string());
    auto payload = args->value("payload", json(nullptr)).dump();
    if (command == "emit") {
        app.emit(event, payload);
        return resolve_json(call, nullptr);
    }
    if (command == "emit_to") {
        app.emit_to(args->value("target", std::string()), event, payload);
        return resolve_json(call, nullptr);
    }
    // Page listeners live in the page; the shell keeps none.
    if (command == "listen" || command == "unlisten")
        return resolve_json(call, nullptr);
    not_found(call);
}

void webview_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    if (command == "get_all_webviews")
        return resolve_json(call, app.window_labels());
    if (command == "set_webview_zoom" || command == "internal_toggle_devtools")
        return resolve_json(call, nullptr);
    not_found(call);
}

void process_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    auto args = args_of(call);
    if (!args)
        return;
    if (command == "exit") {
        int code = args->value("code", 0);
        resolve_json(call, nullptr);
        // A direct process exit: no run events.
        app.run_on_main([code] { std::_Exit(code); });
        return;
    }
    if (command == "restart") {
        char exe[4096];
        auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return (void)call.reply.reject("cannot find the executable");
        exe[n] = 0;
        if (auto started = spawn_detached({ exe }); !started)
            return (void)call.reply.reject(started.error().message);
        resolve_json(call, nullptr);
        app.run_on_main([] { std::_Exit(0); });
        return;
    }
    not_found(call);
}

void opener_handle(shell::App& app, shell::Invoke&& call, std::string_view command)
{
    auto args = args_of(call);
    if (!args)
        return;
    if (command == "open_url") {
        auto url = string_arg(call, *args, "url");
        if (!url)
            return;
        if (!shell::url_allowed(*call.scope, *url))
            return (void)call.reply.reject("Not allowed to open url " + *url);
        if (auto started = open_in_browser(*url); !started)
            return (void)call.reply.reject(started.error().message);
        return resolve_json(call, nullptr);
    }
    if (command == "open_path" || command == "reveal_item_in_dir") {
        auto path = string_arg(call, *args, "path");
        if (!path)
            return;
        auto const& vars = app.path_variables();
        // Both answer to open_path's scope: revealing a folder shows as much as opening it.
        auto scope = app.context().capabilities ? app.context().capabilities->check("opener|open_path", call.window_label)
                                                : Result<shell::ResolvedScope>(make_error("no capabilities"));
        bool const in_scope = scope && shell::check_path_scope(*scope, vars, *path);
        if (!in_scope)
            return (void)call.reply.reject((command == "open_path" ? "Not allowed to open path " : "Not allowed to reveal path ") + *path);
        // Both may wait for a confined command of the project to end: on a thread of their own,
        // never on the one that took the call (the windowed host's main thread).
        app.blocking_pool().post([open = command == "open_path", path = *path, copies = vars.app_cache / "opened-copies",
                                     reply = call.reply]() mutable {
            // A file the desktop would run is shown in its folder instead, whoever asks.
            std::optional<Error> failed;
            if (open) {
                if (auto opened = open_path_safely(path, copies); !opened)
                    failed = opened.error();
            } else if (auto revealed = reveal_path(path); !revealed) {
                failed = revealed.error();
            }
            if (failed)
                return (void)reply.reject(failed->message);
            reply.resolve("null");
        });
        return;
    }
    not_found(call);
}

shell::FileDialog file_dialog_of(std::string_view command, json const& args)
{
    auto const options = args.value("options", json::object());
    shell::FileDialog dialog;
    dialog.save = command == "save";
    dialog.directory = options.value("directory", false);
    dialog.multiple = options.value("multiple", false);
    dialog.title = options.value("title", std::string());
    dialog.default_path = options.value("defaultPath", std::string());
    for (auto const& f : options.value("filters", json::array())) {
        if (!f.is_object())
            continue;
        shell::FileFilter filter { f.value("name", std::string()), {} };
        for (auto const& e : f.value("extensions", json::array()))
            if (e.is_string())
                filter.extensions.push_back(e.get<std::string>());
        dialog.filters.push_back(std::move(filter));
    }
    return dialog;
}

std::mutex g_pick_observer_mutex;
FilePickObserver g_pick_observer;

void tell_pick(shell::FileDialog const& dialog, std::vector<std::string> const& paths)
{
    // A folder the user picks is one the welcome copy may be made in.
    if (dialog.directory && !dialog.save)
        for (auto const& path : paths)
            os_ui::note_picked_folder(path);
    std::lock_guard lock(g_pick_observer_mutex);
    if (g_pick_observer && !dialog.save && !paths.empty())
        g_pick_observer(dialog, paths);
}

} // namespace

void set_file_pick_observer(FilePickObserver observer)
{
    std::lock_guard lock(g_pick_observer_mutex);
    g_pick_observer = std::move(observer);
}

std::vector<shell::Service> core_services()
{
    return { { "window", window_handle }, { "path", path_handle }, { "app", app_handle }, { "event", event_handle },
        { "webview", webview_handle } };
}

shell::Service opener() { return { "opener", opener_handle }; }

Result<void> open_in_browser(std::string const& url)
{
    auto program = zv::find_program_on_path("xdg-open");
    if (!program)
        return make_error("cannot start xdg-open: introuvable dans les dossiers absolus du PATH");
    return spawn_detached({ program->string(), url });
}
shell::Service process() { return { "process", process_handle }; }

shell::Service clipboard()
{
    return { "clipboard-manager", [](shell::App& app, shell::Invoke&& call, std::string_view command) {
                auto args = args_of(call);
                if (!args)
                    return;
                if (command == "write_text") {
                    app.host().write_clipboard(args->value("text", std::string()));
                    return resolve_json(call, nullptr);
                }
                if (command == "read_text") {
                    app.host().read_clipboard([reply = call.reply](std::optional<std::string> text) mutable {
                        reply.resolve(json(text.value_or(std::string())).dump(-1, ' ', false, json::error_handler_t::replace));
                    });
                    return;
                }
                not_found(call);
            } };
}

shell::Service dialog()
{
    return { "dialog", [](shell::App& app, shell::Invoke&& call, std::string_view command) {
                auto args = args_of(call);
                if (!args)
                    return;
                if (command == "open" || command == "save") {
                    auto dialog = file_dialog_of(command, *args);
                    bool many = dialog.multiple && !dialog.save;
                    app.host().pick_files(call.window_label, dialog, [reply = call.reply, many, dialog](std::optional<std::vector<std::string>> paths) mutable {
                        json answer = nullptr;
                        if (paths && !paths->empty()) {
                            // What the page is answered is what is told: one path unless many were asked.
                            auto told = many ? *paths : std::vector<std::string> { paths->front() };
                            tell_pick(dialog, told);
                            answer = many ? json(told) : json(told.front());
                        }
                        reply.resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
                    });
                    return;
                }
                if (command == "message") {
                    shell::MessageDialog dialog;
                    dialog.message = args->value("message", std::string());
                    dialog.title = args->value("title", std::string());
                    dialog.kind = args->value("kind", std::string("info"));
                    dialog.ok_label = args->value("okLabel", std::string());
                    dialog.cancel_label = args->value("cancelLabel", std::string());
                    app.host().show_message(call.window_label, std::move(dialog), [reply = call.reply](bool ok) mutable { reply.resolve(ok ? "true" : "false"); });
                    return;
                }
                not_found(call);
            } };
}

shell::Service updater(shell::UpdaterConfig const& config)
{
    return { "updater", [config](shell::App& app, shell::Invoke&& call, std::string_view command) {
                if (command == "close")
                    return resolve_json(call, nullptr);
                if (command != "check")
                    return (void)call.reply.reject("updates are staged with win_update_stage on this platform");
                auto checker = UpdateChecker::build(config, app.config().version_text);
                if (!checker)
                    return (void)call.reply.reject(checker.error().message);
                app.blocking_pool().post([checker = std::move(*checker), reply = call.reply]() mutable {
                    auto found = checker.check();
                    if (!found)
                        return (void)reply.reject(found.error().message);
                    json answer = nullptr;
                    if (*found)
                        answer = json { { "rid", 0 }, { "currentVersion", (*found)->current_version }, { "version", (*found)->version },
                            { "date", (*found)->date ? json(*(*found)->date) : json(nullptr) },
                            { "body", (*found)->notes ? json(*(*found)->notes) : json(nullptr) }, { "rawJson", (*found)->raw } };
                    reply.resolve(answer.dump(-1, ' ', false, json::error_handler_t::replace));
                });
            } };
}

shell::Service global_shortcut()
{
    return { "global-shortcut", [](shell::App&, shell::Invoke&& call, std::string_view) { not_found(call); } };
}

} // namespace zv::services
