#pragma once
// One network exchange step as the page records it: the input of `network_audit_append_batch`
// and a line of the network-audit journal.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::telemetry {

// The array form holds all eleven positions; the last five may be null.
struct NetworkAuditEvent {
    std::string timestamp_utc;
    std::string correlation_id;
    std::string phase;
    std::string transport;
    std::string feature;
    std::string origin;
    std::optional<std::string> method;
    std::optional<std::string> result;
    std::optional<uint16_t> status;
    std::optional<uint64_t> duration_ms;
    std::optional<uint16_t> retry;
};

inline auto json_record(json::Tag<NetworkAuditEvent>)
{
    using namespace zv::json;
    using E = NetworkAuditEvent;
    return record<E>("NetworkAuditEvent", field("timestamp_utc", &E::timestamp_utc),
        field("correlation_id", &E::correlation_id), field("phase", &E::phase), field("transport", &E::transport),
        field("feature", &E::feature), field("origin", &E::origin), field("method", &E::method),
        field("result", &E::result), field("status", &E::status), field("duration_ms", &E::duration_ms),
        field("retry", &E::retry));
}

// The first field that breaks its value rule, as the message the page receives.
Result<void> validate_network_audit_event(NetworkAuditEvent const& event);

// 1 to 200 events, each valid; the first failure refuses the whole batch.
Result<void> validate_network_audit_batch(std::vector<NetworkAuditEvent> const& events);

// The journal line of one event: its eleven keys, absent values as null.
std::string serialize_network_audit_event(NetworkAuditEvent const& event);

// One journal line (its line end removed) read back.
Result<NetworkAuditEvent> read_network_audit_line(std::string_view line);

} // namespace zv::telemetry
