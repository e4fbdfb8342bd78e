#include <apple_data/calendar_records.hpp>
#include <apple_data/commands.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zv::apple_data {

void bind_commands(shell::CommandBinder& b)
{
    // The records are read in full so a malformed one is reported as such; nothing is created.
    b.async("apple_calendar_add", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::optional<std::vector<NewEvent>>>("events"));
        TRY(call.arg<std::optional<std::vector<NewReminder>>>("reminders"));
        TRY(call.arg<std::optional<std::string>>("calendar"));
        return make_error(k_macos_only);
    });
}

} // namespace zv::apple_data
