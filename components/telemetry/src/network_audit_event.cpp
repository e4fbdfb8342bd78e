#include <telemetry/network_audit_event.hpp>

#include <algorithm>

namespace zv::telemetry {

namespace {

bool token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':' || c == ' ';
}

Result<void> token(std::string_view key, std::string_view value, size_t max_bytes)
{
    if (value.empty() || value.size() > max_bytes || !std::all_of(value.begin(), value.end(), token_char))
        return make_error(std::string(key) + " invalide");
    return {};
}

Result<void> origin_rule(std::string_view origin)
{
    bool plain = !origin.empty() && origin.size() <= 260 && std::all_of(origin.begin(), origin.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b > 32 && b < 127;
    });
    if (!plain)
        return make_error("origin invalide");
    if (!origin.starts_with("http://") && !origin.starts_with("https://") && !origin.starts_with("ws://")
        && !origin.starts_with("wss://"))
        return make_error("origin doit être une origine http(s)/ws(s)://");
    std::string_view host = origin.substr(origin.find("://") + 3);
    if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos)
        return make_error("origin doit exclure chemin, query, fragment et credentials");
    return {};
}

} // namespace

Result<void> validate_network_audit_event(NetworkAuditEvent const& e)
{
    TRY(token("timestamp_utc", e.timestamp_utc, 40));
    TRY(token("correlation_id", e.correlation_id, 80));
    TRY(token("phase", e.phase, 24));
    TRY(token("transport", e.transport, 40));
    TRY(token("feature", e.feature, 64));
    TRY(origin_rule(e.origin));
    if (e.method)
        TRY(token("method", *e.method, 12));
    if (e.result)
        TRY(token("result", *e.result, 80));
    return {};
}

Result<void> validate_network_audit_batch(std::vector<NetworkAuditEvent> const& events)
{
    if (events.empty() || events.size() > 200)
        return make_error("lot audit réseau vide ou trop grand");
    for (auto const& e : events)
        TRY(validate_network_audit_event(e));
    return {};
}

std::string serialize_network_audit_event(NetworkAuditEvent const& event)
{
    return json::to_text(event);
}

Result<NetworkAuditEvent> read_network_audit_line(std::string_view line)
{
    return json::from_text<NetworkAuditEvent>(line);
}

} // namespace zv::telemetry
