#include <db/commands.hpp>
#include <db/connection.hpp>

#include <optional>
#include <string>

namespace zv::db {

void bind_commands(shell::CommandBinder& b)
{
    // The arguments are read so a malformed connection is refused now; testing and storing
    // come with the connection store.
    b.async("db_test", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::optional<std::string>>("id"));
        TRY(call.arg<std::optional<ConnInput>>("conn"));
        TRY(call.arg<std::optional<bool>>("forget"));
        return make_error("Command db_test not found");
    });
}

} // namespace zv::db
