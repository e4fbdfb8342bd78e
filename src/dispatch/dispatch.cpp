#include <dispatch/dispatch.hpp>

#include <app/identity.hpp>

namespace zv::dispatch {

bool dispatch_app_command(shell::Invoke&& call)
{
    if (call.command == "runtime_app_identity") {
        call.reply.resolve(app::runtime_app_identity_json());
        return true;
    }
    return false;
}

} // namespace zv::dispatch
