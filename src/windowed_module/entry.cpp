// The windowed host's entry table, the one symbol the executable looks up in this module.
#include <app/windowed_module.hpp>

#include <gtk_consent_prompt.hpp>
#include <shell/webview_hooks.hpp>
#include <shell/desktop_platform.hpp>
#include <shell/gtk_window_ops.hpp>

namespace {

constexpr zv::app::WindowedModule k_module {
    zv::app::k_windowed_module_version,
    zv::shell::make_windowed_host,
    zv::shell::make_private_windowed_host,
    zv::shell::navigate,
    zv::shell::install_webview_perms_hook,
    zv::shell::focus_webview_hwnd,
    zv::tools::make_gtk_consent_prompt,
    zv::windowed::make_desktop_platform,
    zv::shell::install_webview_hooks_for_label,
    zv::shell::gtk_window_ops,
    zv::shell::capture_webview_preview,
};

} // namespace

extern "C" __attribute__((visibility("default"))) zv::app::WindowedModule const* zv_windowed_module_entry()
{
    return &k_module;
}
