/*
 * Exposes the journal to the page as two synchronous commands, one appending an object and one
 * returning recent events as ready-made JSON text.
 */
#include <park_events/commands.hpp>
#include <park_events/journal.hpp>

#include <core/json/codec.hpp>
#include <core/json/reader.hpp>
#include <core/json/writer.hpp>

namespace zv::park_events {

void bind_commands(shell::CommandBinder& b)
{
    b.sync("append_park_event", [](shell::CommandCall& call) -> Result<void> {
        auto entry = TRY(call.arg<json::Value>("entry"));
        // The line is the page's object enriched with the run's keys; anything else is no event.
        if (!entry.is_object())
            return std::unexpected(call.wrap("entry", "invalid type: " + json::describe(entry) + ", expected a map"));
        nlohmann::json value;
        try {
            // The two JSON libraries share no type, so the value crosses over as text; the
            // parser's exception becomes an ordinary error.
            value = nlohmann::json::parse(json::write(entry));
        } catch (nlohmann::json::exception const& e) {
            return make_error(std::string("serialize: ") + e.what());
        }
        return append_park_event_line(std::move(value));
    });
    b.sync("park_events_recent", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto limit = TRY(call.arg<std::optional<uint64_t>>("limit"));
        auto recent = TRY(park_events_recent(limit));
        // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
        // would throw here.
        return json::RawJson { recent.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
    });
}

} // namespace zv::park_events
