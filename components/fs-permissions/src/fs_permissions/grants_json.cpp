/*
 * Turns a grants record into JSON text and back. Both writers share one ordered object, so file
 * text and reply text differ only in indentation. Reading accepts an object or a positional array,
 * gathers pointers to the six values in field order and then checks their types in one place. A
 * mismatch gives nullopt, not a half-filled record.
 */
#include <fs_permissions/project_grants.hpp>

#include <nlohmann/json.hpp>
#include <set>

namespace zv::fs_permissions {

namespace {

    using OrderedJson = nlohmann::ordered_json;
    using Json = nlohmann::json;

    OrderedJson to_ordered(ProjectGrants const& g)
    {
        // ordered_json keeps insertion order, so the order of these assignments is the key order
        // in the written text.
        OrderedJson j = OrderedJson::object();
        j["schema_version"] = g.schema_version;
        j["project_path"] = g.project_path;
        j["created_at"] = g.created_at;
        j["updated_at"] = g.updated_at;
        j["files"] = g.files;
        j["dirs"] = g.dirs;
        return j;
    }

    std::optional<std::vector<std::string>> string_list(Json const& value)
    {
        if (!value.is_array())
            return std::nullopt;
        std::vector<std::string> out;
        for (auto const& item : value) {
            if (!item.is_string())
                return std::nullopt;
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    std::optional<uint8_t> schema_version(Json const& value)
    {
        // The range is checked before the cast, so no bits are lost: 255 passes, while 256, -1 and
        // 1.0 give nullopt.
        if (value.is_number_unsigned() && value.get<uint64_t>() <= 255)
            return static_cast<uint8_t>(value.get<uint64_t>());
        if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= 255)
            return static_cast<uint8_t>(value.get<int64_t>());
        return std::nullopt;
    }

    // The six values in field order; lists may be left off.
    std::optional<ProjectGrants> from_values(Json const* values[6])
    {
        // A null pointer means the value was absent. The first four must be there; an absent list
        // keeps the record's default, but a list given as JSON null fails the array check.
        for (int i = 0; i < 4; ++i)
            if (!values[i])
                return std::nullopt;
        ProjectGrants g;
        auto version = schema_version(*values[0]);
        if (!version || !values[1]->is_string() || !values[2]->is_string() || !values[3]->is_string())
            return std::nullopt;
        g.schema_version = *version;
        g.project_path = values[1]->get<std::string>();
        g.created_at = values[2]->get<std::string>();
        g.updated_at = values[3]->get<std::string>();
        for (int i = 4; i < 6; ++i) {
            if (!values[i])
                continue;
            auto list = string_list(*values[i]);
            if (!list)
                return std::nullopt;
            (i == 4 ? g.files : g.dirs) = std::move(*list);
        }
        return g;
    }

} // namespace

std::string grants_to_file_text(ProjectGrants const& grants)
{
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    return to_ordered(grants).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string grants_to_reply_json(ProjectGrants const& grants)
{
    return to_ordered(grants).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<ProjectGrants> grants_from_file_text(std::string_view text)
{
    // A key given twice makes the record unreadable, at any depth.
    std::vector<std::set<std::string>> open_objects;
    // One key set is kept for each open object, so equal keys in sibling objects do not clash. In
    // {"files":[],"files":[]} the second insert fails and sets the flag.
    bool duplicate = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            open_objects.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Json::parse_event_t::key && !open_objects.empty()
            && !open_objects.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    // The final false makes a syntax error return a discarded value instead of throwing.
    Json root = Json::parse(text.begin(), text.end(), watch, false);
    if (root.is_discarded() || duplicate)
        return std::nullopt;

    static constexpr char const* k_keys[6]
        = { "schema_version", "project_path", "created_at", "updated_at", "files", "dirs" };
    Json const* values[6] = {};
    if (root.is_object()) {
        for (int i = 0; i < 6; ++i) {
            auto it = root.find(k_keys[i]);
            if (it != root.end())
                values[i] = &*it;
        }
    } else if (root.is_array()) {
        // Only excess length is refused here. Three elements leave a required pointer null and
        // fail in from_values; four leave both lists out.
        if (root.size() > 6)
            return std::nullopt;
        for (size_t i = 0; i < root.size(); ++i)
            values[i] = &root[i];
    } else {
        return std::nullopt;
    }
    return from_values(values);
}

} // namespace zv::fs_permissions
