/*
 * Formats Unix seconds as UTC text such as 1970-01-01T00:00:00Z with plain integer calendar
 * arithmetic; the current time goes in cut to whole seconds.
 */
#include <fs_permissions/project_grants.hpp>

#include <chrono>
#include <fmt/format.h>

namespace zv::fs_permissions {

std::string utc_iso_from_seconds(int64_t seconds)
{
    // Times before 1970 become the epoch, which keeps the remainders below from going negative.
    if (seconds < 0)
        seconds = 0;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Civil date from a day count: years start on 1 March, eras of 146,097 days.
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year: day 0 gives year 1969 and month 1, so the
    // year becomes 1970.
    if (month <= 2)
        ++year;
    return fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, rest % 3600 / 60, rest % 60);
}

std::string now_utc_iso()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return utc_iso_from_seconds(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

} // namespace zv::fs_permissions
