#pragma once
// The events and reminders `apple_calendar_add` takes. Times are seconds since the epoch held
// as doubles; only the types are enforced, no relation between fields.
#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::apple_data {

struct Repeat {
    std::string freq;
    std::optional<uint32_t> interval;
    std::optional<uint32_t> count;
    std::optional<double> until;
    std::vector<std::string> days;
};

struct NewEvent {
    std::string title;
    double start { 0 };
    double end { 0 };
    bool all_day { false };
    std::optional<std::string> timezone;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    std::vector<uint32_t> alarms_min;
    std::optional<Repeat> repeat; // no default in the array form
};

struct NewReminder {
    std::string title;
    std::optional<double> due;
    bool due_all_day { false };
    std::optional<std::string> notes;
    std::optional<uint32_t> priority;
    std::vector<uint32_t> alarms_min;
};

inline auto json_record(json::Tag<Repeat>)
{
    using namespace zv::json;
    return record<Repeat>("Repeat", field("freq", &Repeat::freq), field("interval", &Repeat::interval),
        field("count", &Repeat::count), field("until", &Repeat::until), defaulted("days", &Repeat::days));
}

inline auto json_record(json::Tag<NewEvent>)
{
    using namespace zv::json;
    return record<NewEvent>("NewEvent", field("title", &NewEvent::title), field("start", &NewEvent::start),
        field("end", &NewEvent::end), defaulted("all_day", &NewEvent::all_day), field("timezone", &NewEvent::timezone),
        field("location", &NewEvent::location), field("notes", &NewEvent::notes),
        defaulted("alarms_min", &NewEvent::alarms_min), field("repeat", &NewEvent::repeat));
}

inline auto json_record(json::Tag<NewReminder>)
{
    using namespace zv::json;
    return record<NewReminder>("NewReminder", field("title", &NewReminder::title), field("due", &NewReminder::due),
        defaulted("due_all_day", &NewReminder::due_all_day), field("notes", &NewReminder::notes),
        field("priority", &NewReminder::priority), defaulted("alarms_min", &NewReminder::alarms_min));
}

// The one answer of every calendar, reminder, contact, note and mail command on this platform.
inline constexpr char const* k_macos_only = "Calendrier, Rappels, Contacts, Notes et Mail Apple : macOS seulement";

} // namespace zv::apple_data
