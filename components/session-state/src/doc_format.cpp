#include <session_state/doc_format.hpp>

#include <session_state/records_json.hpp>

#include <core/json/reader.hpp>

namespace zv::session_state {

Result<SessionStateDoc> parse_session_state_doc(std::string_view text)
{
    return json::from_text<SessionStateDoc>(text);
}

Result<SessionStateDoc> deserialize_session_state_doc_value(json::Value const& tree)
{
    return json::from_value<SessionStateDoc>(tree);
}

bool bring_session_state_forward(json::Value& tree)
{
    if (!tree.is_object())
        return false;
    auto* version = tree.find("schema_version");
    if (!version || version->kind() != json::Kind::UInt || version->as_uint() < 1 || version->as_uint() > 12)
        return false;
    if (version->as_uint() == 12)
        return true;
    auto& members = tree.as_object();
    if (auto it = members.find("phase"); it != members.end()) {
        json::Value phase = std::move(it->second);
        members.erase(it);
        if (phase.kind() == json::Kind::UInt)
            members.emplace("phase", std::to_string(phase.as_uint()));
    }
    members["schema_version"] = 12u;
    return true;
}

std::optional<SessionStateDoc> read_stored_session_state(std::string_view text)
{
    auto tree = json::parse(text);
    if (!tree || !bring_session_state_forward(*tree))
        return std::nullopt;
    auto doc = deserialize_session_state_doc_value(*tree);
    if (!doc)
        return std::nullopt;
    return std::move(*doc);
}

std::string write_session_state_doc(SessionStateDoc const& doc) { return json::to_pretty_text(doc); }

std::string write_session_state_doc_compact(SessionStateDoc const& doc) { return json::to_text(doc); }

json::Value session_state_doc_tree(SessionStateDoc const& doc) { return json::to_value(doc); }

Result<HandoverPlanDoc> parse_handover_plan_doc(std::string_view text)
{
    return json::from_text<HandoverPlanDoc>(text);
}

} // namespace zv::session_state
