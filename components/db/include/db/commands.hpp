#pragma once
#include <db/connection.hpp>
#include <db/reports.hpp>
#include <shell/command/binder.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zv::db {

void bind_commands(shell::CommandBinder& binder);

// `db_test`: lists the saved connections, forgets one, or tests one (saved, or merged from
// `input`) and saves it when the test succeeds; `confirm_privileged` records (or withdraws)
// the user's consent to let the agent read through a privileged role.
Result<DbTestReport> test_connection(std::filesystem::path const& folder, std::optional<std::string> const& id,
    std::optional<ConnInput> const& input, bool forget, std::optional<bool> confirm_privileged = std::nullopt);

} // namespace zv::db
