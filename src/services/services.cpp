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

shell::Service http() { return unimplemented("http"); }

} // namespace zv::services
