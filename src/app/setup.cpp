#include <app/hooks.hpp>
#include <app/identity.hpp>

#include <fmt/format.h>
#include <os_ui/global_shortcuts.hpp>
#include <spdlog/spdlog.h>

namespace zv::app {

Result<void> setup_app(shell::App& app)
{
    export_bridge_env(app.config().identifier);
    os_ui::register_global_shortcuts(app);
    spdlog::info("[boot] zentrova-desktop v{} ready", app_version());
    return {};
}

} // namespace zv::app
