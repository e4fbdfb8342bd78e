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
    b.async("apple_calendar_access", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::optional<bool>>("request"));
        TRY(call.arg<std::optional<std::string>>("entity"));
        return make_error(k_macos_only);
    });
    b.async("apple_calendar_list", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::optional<double>>("from"));
        TRY(call.arg<std::optional<double>>("to"));
        TRY(call.arg<std::optional<std::string>>("entity"));
        TRY(call.arg<std::optional<bool>>("done"));
        TRY(call.arg<std::optional<std::string>>("calendar"));
        return make_error(k_macos_only);
    });
    b.async("apple_calendar_delete", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::vector<std::string>>("ids"));
        TRY(call.arg<std::optional<std::string>>("entity"));
        return make_error(k_macos_only);
    });
    b.async("apple_contacts_search", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::string>("query"));
        TRY(call.arg<std::optional<bool>>("request"));
        return make_error(k_macos_only);
    });
    b.async("apple_notes", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::string>("action"));
        TRY(call.arg<std::string>("arg"));
        return make_error(k_macos_only);
    });
    b.async("apple_mail_draft", [](shell::CommandCall& call) -> Result<void> {
        TRY(call.arg<std::optional<std::vector<std::string>>>("to"));
        TRY(call.arg<std::optional<std::vector<std::string>>>("cc"));
        TRY(call.arg<std::optional<std::string>>("subject"));
        TRY(call.arg<std::optional<std::string>>("body"));
        TRY(call.arg<std::optional<std::vector<std::string>>>("attachments"));
        return make_error(k_macos_only);
    });
}

} // namespace zv::apple_data
