/*
 * Appends events to a JSON-lines journal and reads the newest ones back. Writes meet in
 * append_park_event_line, which adds the process's identity, rewrites database error texts,
 * shortens long strings, then rotates and appends under a thread lock and a file lock. Reading
 * selects events by the app and slot keys that enrich writes, so both sides must agree on them.
 */
#include <core/cut_values.hpp>
#include <park_events/journal.hpp>

#include <app/identity.hpp>
#include <core/fs.hpp>
#include <core/journal_file.hpp>
#include <core/paths.hpp>
#include <core/siphash.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace zv::park_events {

namespace {

using nlohmann::json;

std::string compute_run_id()
{
    // 16 bytes of wall-clock nanoseconds, 4 of process id and 8 of a stack address are hashed. The
    // mask keeps the low 48 bits, which the padded format prints as exactly 12 hex digits.
    unsigned char buf[16 + 4 + 8] = {};
    auto since = std::chrono::system_clock::now().time_since_epoch();
    unsigned __int128 nanos = since.count() < 0 ? 0 : static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    std::memcpy(buf, &nanos, 16);
    uint32_t pid = static_cast<uint32_t>(::getpid());
    std::memcpy(buf + 16, &pid, 4);
    // The address of a stack local differs between runs (address-space randomisation).
    uint64_t address = reinterpret_cast<uintptr_t>(&buf);
    std::memcpy(buf + 20, &address, 8);
    return fmt::format("{:012x}", siphash13(std::string_view(reinterpret_cast<char const*>(buf), sizeof buf)) & 0xffffffffffffULL);
}

// Serialises rotation and appends within the process; flock does the same across processes.
std::mutex g_append_mutex;

// Keys already in the object win, so a caller can supply its own timestamp or run id; slot alone
// is overwritten when this process has one.
void enrich(json& object)
{
    if (!object.contains("ts_server_ms"))
        object["ts_server_ms"] = now_unix_ms();
    if (!object.contains("app_version"))
        object["app_version"] = app::app_version();
    if (!object.contains("pid"))
        object["pid"] = static_cast<uint32_t>(::getpid());
    if (!object.contains("run_id"))
        object["run_id"] = run_id();
    if (!object.contains("app"))
        object["app"] = app::app_label();
    if (auto slot = app::app_slot_number())
        object["slot"] = *slot;
}

// A SQLSTATE in parentheses, "(22P02)", or after the word, as Databricks writes it: the mark of
// a database's error text.
bool has_sqlstate(std::string_view text)
{
    if (text.find("SQLSTATE") != std::string_view::npos)
        return true;
    // In "(22P02)" the opening bracket is at 0, the code at 1 to 5 and the closing bracket at 6;
    // the loop bound keeps that last index inside the text.
    for (size_t at = text.find('('); at != std::string_view::npos && at + 6 < text.size(); at = text.find('(', at + 1)) {
        if (text[at + 6] != ')')
            continue;
        auto code = text.substr(at + 1, 5);
        if (std::all_of(code.begin(), code.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }))
            return true;
    }
    return false;
}

// Containers at depths 0 to 3 are entered, so strings down to depth 4 are examined.
void scrub_strings(json& value, int depth)
{
    if (value.is_string()) {
        auto const& text = value.get_ref<std::string const&>();
        if (has_sqlstate(text))
            value = without_database_values(text);
    } else if ((value.is_object() || value.is_array()) && depth < 4) {
        for (auto& member : value)
            scrub_strings(member, depth + 1);
    }
}

// Candidate objects of one line: a stream of JSON values, cut at the first malformed one.
void objects_of_line(std::string const& line, std::vector<json>& out)
{
    // The line {"a":1} 7 {"b":2} x yields two objects: the 7 is parsed and dropped, and the x ends
    // the reading without losing what came before it.
    std::istringstream in(line);
    for (;;) {
        in >> std::ws;
        if (in.peek() == std::char_traits<char>::eof())
            return;
        json value;
        try {
            in >> value;
        } catch (json::exception const&) {
            return;
        }
        if (value.is_object())
            out.push_back(std::move(value));
    }
}

} // namespace

std::string without_database_values(std::string_view text)
{
    if (!has_sqlstate(text))
        return std::string(text);
    // The database's log line keeps its own words, "[db] <label> « <id> » : ", before the text.
    constexpr std::string_view own_end = " » : ";
    // Cutting after the first separator leaves label and id as written; just the rest goes through
    // without_server_values.
    if (auto at = text.find(own_end); text.starts_with("[db] ") && at != std::string_view::npos)
        return std::string(text.substr(0, at + own_end.size()))
            + without_server_values(text.substr(at + own_end.size()));
    return without_server_values(text);
}

std::string const& run_id()
{
    static std::string const id = compute_run_id();
    return id;
}

Result<std::filesystem::path> park_events_path()
{
    return TRY(ensure_dot_dir()) / "park-events.jsonl";
}

Result<void> append_park_event_line(json value)
{
    auto path = TRY(park_events_path());
    // Identity comes first, so the strings it adds go through the same scrubbing and cutting. A
    // value that is not an object is appended without identity, and park_events_recent does not
    // return it.
    if (value.is_object())
        enrich(value);
    // The journal outlives the error: a database's quoted values (a row's data) stay out of it,
    // and no value of the page's fills it.
    scrub_strings(value, 0);
    cut_long_strings(value);
    std::string line;
    line.reserve(128);
    try {
        // The default dump throws on invalid UTF-8; the error returns before the journal is
        // touched.
        line = value.dump();
    } catch (json::exception const& e) {
        return make_error(fmt::format("serialize: {}", e.what()));
    }
    line += '\n';

    std::lock_guard guard(g_append_mutex);
    // The lock is on a file of its own, so it stays in place while rotation moves the journal.
    // Rotation is due from 8'388'608 bytes on.
    journal::FileLock lock(path.string() + ".lock");
    // A failed rotation is not worth losing the event for.
    (void)journal::rotate_journal(path, [](std::optional<uint64_t> size) { return size && *size > k_rotate_above_bytes; });
    if (auto failed = journal::append_whole(path, line))
        return make_error(fmt::format("{} {}: {}", failed->stage == journal::AppendFailure::Stage::Open ? "open" : "write", path.string(), failed->text));
    return {};
}

void record_park_event(std::string const& event, json detail)
{
    json line = json::object();
    line["event"] = event;
    line["detail"] = std::move(detail);
    if (auto appended = append_park_event_line(std::move(line)); !appended)
        fmt::print(stderr, "[park-events] append {} failed: {}\n", event, appended.error().message);
}

ParkEventSink make_park_event_sink()
{
    // The callback captures nothing, so it may outlive its creator; concurrent calls queue on
    // g_append_mutex.
    return [](std::string event, json detail) { record_park_event(event, std::move(detail)); };
}

Result<json> park_events_recent(std::optional<uint64_t> requested)
{
    uint64_t limit = requested.value_or(500);
    // No request gives 500, 0 gives 1 and 5000 gives 1000.
    limit = std::clamp<uint64_t>(limit, 1, 1000);
    auto path = TRY(park_events_path());
    auto const& label = app::app_label();
    auto slot = app::app_slot_number();

    std::vector<json> matching;
    // The older generation comes first, so matching stays in append order. A file that is
    // unreadable or not valid UTF-8 is passed over whole, and the other still counts.
    for (auto const& file : { std::filesystem::path(path.string() + ".1"), path }) {
        auto text = fs::read_file(file);
        if (!text || !is_valid_utf8(*text))
            continue;
        std::vector<json> candidates;
        size_t start = 0;
        while (start < text->size()) {
            auto end = text->find('\n', start);
            if (end == std::string::npos)
                end = text->size();
            std::string line = text->substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            objects_of_line(line, candidates);
            start = end + 1;
        }
        for (auto& object : candidates) {
            auto app = object.find("app");
            if (app == object.end() || !app->is_string() || app->get<std::string>() != label)
                continue;
            // Without a slot of its own, the process accepts events of any slot. The sign is
            // tested before the unsigned comparison, where -1 would turn into a huge number.
            if (slot) {
                auto s = object.find("slot");
                if (s == object.end() || !s->is_number_integer() || s->get<int64_t>() < 0 || s->get<uint64_t>() != *slot)
                    continue;
            }
            matching.push_back(std::move(object));
        }
    }
    json result = json::object();
    auto total = matching.size();
    auto keep = std::min<size_t>(total, limit);
    json events = json::array();
    // With 1200 matches and a limit of 500, this moves indexes 700 to 1199, the newest, still in
    // order, and truncated becomes true.
    for (size_t i = total - keep; i < total; ++i)
        events.push_back(std::move(matching[i]));
    result["events"] = std::move(events);
    result["included_event_count"] = keep;
    result["limit"] = limit;
    result["source"] = "~/.kelvra/park-events.jsonl";
    result["total_matching"] = total;
    result["truncated"] = keep < total;
    return result;
}

} // namespace zv::park_events
