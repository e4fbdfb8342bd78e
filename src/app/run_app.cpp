#include <app/run_app.hpp>

#include <app/big_stack.hpp>
#include <app/headless_module.hpp>
#include <app/hooks.hpp>
#include <app/identity.hpp>
#include <app/instance_lock.hpp>
#include <app/connector_login.hpp>
#include <app/maker_login.hpp>
#include <app/openai_login.hpp>
#include <app/web_painting.hpp>
#include <config/context.hpp>
#include <core/log.hpp>
#include <core/paths.hpp>
#include <dispatch/dispatch.hpp>
#include <lifecycle/pings.hpp>
#include <services/services.hpp>
#include <webview_watch/page_load.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string_view>

#if __has_include(<recovery/recovery_assistant.hpp>)
#    include <recovery/recovery_assistant.hpp>
#    define ZV_HAVE_RECOVERY 1
#endif
#include <app/windowed_module.hpp>

// Outside tools find the version and commit of an executable by searching its bytes for this run.
extern "C" {
__attribute__((used, section(".rodata.zv_identity"))) char const zv_identity_marker[]
    = "KELVRA_NATIVE_VERSION=1.0.663;KELVRA_NATIVE_GIT_SHA=" ZV_BUILD_COMMIT ";KELVRA_NATIVE_IDENTITY_END";
}

namespace zv::app {

namespace {

constexpr std::string_view k_recovery_flag = "--kelvra-recovery-assistant";

std::unique_ptr<shell::Host> choose_host()
{
    auto set = [](char const* name) {
        char const* v = std::getenv(name);
        return v && *v;
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
        if (auto const* module = load_windowed_module()) {
            set_windowed_host_active();
            return module->make_host();
        }
    }
    return make_deferred_headless_host();
}

} // namespace

void run_app(int argc, char** argv)
{
    // Keep the marker: the linker drops unreferenced read-only data.
    asm volatile("" : : "r"(zv_identity_marker));
    // Before anything logs, in every mode: the recovery assistant's standard output is its
    // protocol, and no mode's is for log lines.
    install_process_logger();
    // Before any thread: it may change the environment the web processes inherit.
    choose_web_painting();

    if (argc > 1 && std::string_view(argv[1]) == k_recovery_flag) {
#if defined(ZV_HAVE_RECOVERY)
        recovery::run_recovery_assistant(argc, argv);
#endif
        return;
    }

    // Two instances on one data folder would lose each other's writes: the second leaves
    // before it writes anything.
    std::optional<InstanceLock> instance;
    if (auto data = zv::app_data_dir(config::build_identifier())) {
        instance = InstanceLock::acquire(*data);
        if (!instance) {
            std::fprintf(stderr, "[app] an instance is already running on %s; this one exits\n", data->c_str());
            return;
        }
    }

    // Large calls (a whole PDF, a 10 MB text) must not stay resident in one arena per worker
    // thread: few arenas, and big blocks mapped apart so that freeing them returns them.
    ::mallopt(M_ARENA_MAX, 4);
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);

    set_app_version(k_version);
    // Any component may be the dot-folder's first writer: it is private before any of them runs.
    (void)ensure_dot_dir();
    install_park_log_layer();
    set_runtime_git_sha(resolve_runtime_git_sha(k_build_commit));
    lifecycle::set_builtin_api_base(config::maker_api_base());
    lifecycle::send_prestart_ping(k_version);
    auto context = create_context_on_big_stack();
    configure_openai_login(context.config.identifier);
    configure_maker_login(context.config.identifier);
    configure_connector_login(context.config.identifier);
    auto updater = services::updater(context.config.updater);

    shell::AppBuilder builder;
    builder.on_page_load(webview_watch::on_main_page_load);
    builder.plugin(services::file_system())
        .plugin(services::dialog())
        .plugin(services::opener())
        .plugin(services::http())
        .plugin(std::move(updater))
        .plugin(services::process())
        .plugin(services::global_shortcut())
        .plugin(services::clipboard())
        .plugin(services::store());
    for (auto& service : services::core_services())
        builder.plugin(std::move(service));
    builder.setup(setup_app);
    builder.on_window_event(on_window_event_hook);
    builder.invoke_handler(dispatch::dispatch_app_command);

    auto app = builder.build(std::move(context), choose_host());
    if (!app)
        shell::exit_with_build_error(app.error().message);
    lifecycle::prestart_road_done();
    if (instance)
        instance->answer_raise_requests(**app);
    (*app)->run(on_run_event);
}

} // namespace zv::app
