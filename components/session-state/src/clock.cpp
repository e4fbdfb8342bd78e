/*
 * Formats Unix milliseconds as UTC text to the second and supplies the system clock. The date
 * comes from integer arithmetic alone, with no time zone involved.
 */
#include <session_state/clock.hpp>

#include <core/paths.hpp>
#include <fmt/format.h>

namespace zv::session_state {

namespace {

    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day)
    {
        // Years are counted from March so that the leap day falls last. Day 0 becomes 719468: era
        // 4, yoe 369, doy 306, mp 10, hence 1970-01-01.
        days += 719468;
        int64_t const era = (days >= 0 ? days : days - 146096) / 146097;
        auto const doe = static_cast<unsigned>(days - era * 146097);
        unsigned const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        unsigned const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        unsigned const mp = (5 * doy + 2) / 153;
        day = doy - (153 * mp + 2) / 5 + 1;
        month = mp < 10 ? mp + 3 : mp - 9;
        year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    }

}

std::string moment_text(int64_t unix_ms)
{
    // Negative times are clamped to the epoch; 1999 ms gives second 1.
    int64_t const seconds = unix_ms < 0 ? 0 : unix_ms / 1000;
    int64_t const days = seconds / 86400;
    int64_t const rest = seconds % 86400;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    return fmt::format(
        "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, (rest / 60) % 60, rest % 60);
}

Clock Clock::system()
{
    return Clock { [] { return static_cast<int64_t>(zv::now_unix_ms()); } };
}

} // namespace zv::session_state
