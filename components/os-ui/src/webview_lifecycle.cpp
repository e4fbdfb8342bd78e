#include <os_ui/dictation.hpp>

#include <core/log.hpp>

#include <mutex>

namespace zv::os_ui {

namespace {

std::mutex s_mutex;
std::shared_ptr<std::function<void(std::string const&)>> s_birth_hook;

} // namespace

void install_webview_birth_hook(std::function<void(std::string const& label)> callback)
{
    {
        std::lock_guard lock(s_mutex);
        if (!s_birth_hook) {
            s_birth_hook = std::make_shared<std::function<void(std::string const&)>>(std::move(callback));
            return;
        }
    }
    logger_for("zentrova_desktop::webview_lifecycle")
        ->info("[webview_lifecycle] hook de naissance déjà posé — le second abonnement est ignoré (un seul propriétaire du relevé des cibles)");
}

void notify_webview_birth(std::string const& label)
{
    std::shared_ptr<std::function<void(std::string const&)>> hook;
    {
        std::lock_guard lock(s_mutex);
        hook = s_birth_hook;
    }
    if (hook && *hook)
        (*hook)(label);
}

} // namespace zv::os_ui
