#pragma once
// What `network_audit_snapshot` answers: the journal's latest events and the fixed statement of
// how far each kind of traffic is observed.
#include <telemetry/network_audit_event.hpp>

#include <core/json/codec.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::telemetry {

struct NetworkAuditCoverageRow {
    std::string transport;
    std::string level;
    std::string detail;
};

inline auto json_record(json::Tag<NetworkAuditCoverageRow>)
{
    using namespace zv::json;
    return record<NetworkAuditCoverageRow>("NetworkAuditCoverageRow", field("transport", &NetworkAuditCoverageRow::transport),
        field("level", &NetworkAuditCoverageRow::level), field("detail", &NetworkAuditCoverageRow::detail));
}

struct NetworkAuditSnapshot {
    std::vector<NetworkAuditEvent> events; // newest first
    uint64_t retained_max_bytes { 2'000'000 };
    uint64_t recent_max_events { 1000 };
    std::vector<NetworkAuditCoverageRow> coverage;
    std::string disclaimer;
};

inline auto json_record(json::Tag<NetworkAuditSnapshot>)
{
    using namespace zv::json;
    return record<NetworkAuditSnapshot>("NetworkAuditSnapshot", field("events", &NetworkAuditSnapshot::events),
        field("retained_max_bytes", &NetworkAuditSnapshot::retained_max_bytes),
        field("recent_max_events", &NetworkAuditSnapshot::recent_max_events),
        field("coverage", &NetworkAuditSnapshot::coverage), field("disclaimer", &NetworkAuditSnapshot::disclaimer));
}

inline constexpr size_t k_recent_max_events = 1000;

std::vector<NetworkAuditCoverageRow> const& network_audit_coverage();
extern char const* const k_network_audit_disclaimer;

// Appends the readable events of one journal file to `queue`, unreadable lines skipped; with
// `keep_recent` only the latest 1000 are kept, older ones dropped while reading.
void read_network_audit_file(std::filesystem::path const& path, bool keep_recent, std::deque<NetworkAuditEvent>& queue);

// The rotated generation ("….jsonl.1") and then the current journal, newest event first.
NetworkAuditSnapshot network_audit_snapshot(std::filesystem::path const& journal);

} // namespace zv::telemetry
