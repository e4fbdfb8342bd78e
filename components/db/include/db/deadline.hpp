#pragma once
// The 30-second bound and the warning of every database command.
#include <db/pg_session.hpp>

#include <core/error.hpp>
#include <core/log.hpp>
#include <core/text.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zv::db {

inline constexpr std::chrono::seconds k_command_deadline { 30 };

// The deadline of a command starting now: "délai de 30 s dépassé" when it passes.
Deadline command_deadline();

// Runs `operation` under the command deadline, which it honours; any failure is logged as
// "[db] <label> « <id> » : <text>" before it is returned, the values the server's message
// echoes (a row's, a statement's) left out of the log; the caller gets the text whole.
template<typename T>
Result<T> run_with_deadline(
    std::string_view label, std::string_view id, std::function<Result<T>(Deadline const&)> const& operation)
{
    auto deadline = command_deadline();
    auto result = operation(deadline);
    if (!result)
        logger_for("zentrova_desktop_db::commands")
            ->warn("[db] {} « {} » : {}", label, id, without_server_values(result.error().message));
    return result;
}

// Test seam: a shorter command deadline (zero restores 30 s).
void set_command_deadline_for_tests(std::chrono::milliseconds deadline);

} // namespace zv::db
