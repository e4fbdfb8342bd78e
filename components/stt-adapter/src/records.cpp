#include <stt_adapter/records.hpp>

#include <core/json/reader.hpp>
#include <core/text.hpp>

namespace zv::stt_adapter {

namespace {

std::string text_or(json::Value const* v, char const* fallback)
{
    return v && v->is_string() ? v->as_string() : fallback;
}

} // namespace

Result<json::Value> helper_reply_payload(std::vector<std::string> const& lines)
{
    for (auto const& raw : lines) {
        auto line = trim_ascii(raw);
        if (line.empty())
            continue;
        auto value = json::parse(line);
        if (!value)
            return make_error("helper answer unreadable: " + value.error().message);
        if (auto const* event = value->find("event"); event && event->is_string())
            continue;
        auto const* ok = value->find("ok");
        if (ok && ok->is_bool() && ok->as_bool()) {
            auto const* payload = value->find("payload");
            return payload ? *payload : json::Value {};
        }
        auto const* error = value->find("error");
        json::Value const* code = error && error->is_object() ? error->find("code") : nullptr;
        json::Value const* message = error && error->is_object() ? error->find("message") : nullptr;
        return make_error(text_or(code, "helper_error") + ": " + text_or(message, "helper error"));
    }
    return make_error("helper closed stdout");
}

} // namespace zv::stt_adapter
