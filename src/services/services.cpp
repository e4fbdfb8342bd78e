#include <services/services.hpp>

#include <fmt/format.h>

namespace zv::services {

namespace {

shell::Service unimplemented(std::string name)
{
    return { std::move(name), [](shell::App&, shell::Invoke&& call, std::string_view) {
                call.reply.reject(fmt::format("Command {} not found", call.command));
            } };
}

} // namespace

shell::Service file_system() { return unimplemented("fs"); }
shell::Service dialog() { return unimplemented("dialog"); }
shell::Service opener() { return unimplemented("opener"); }
shell::Service http() { return unimplemented("http"); }
shell::Service updater(shell::UpdaterConfig const&) { return unimplemented("updater"); }
shell::Service process() { return unimplemented("process"); }
shell::Service global_shortcut() { return unimplemented("global-shortcut"); }
shell::Service clipboard() { return unimplemented("clipboard-manager"); }
shell::Service store() { return unimplemented("store"); }

} // namespace zv::services
