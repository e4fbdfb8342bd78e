#pragma once
// The per-conversation working document, field order as stored.
#include <session_state/records.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::session_state {

inline constexpr uint8_t k_schema_version = 12;

struct SessionStateDoc {
    uint8_t schema_version { k_schema_version };
    std::optional<std::string> conv_id;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> sujet;
    std::optional<std::string> bug;
    std::optional<std::string> fix;
    std::optional<std::string> nom;
    std::optional<std::string> phase;
    std::optional<int64_t> phase_started_at;
    std::map<std::string, int64_t> phase_elapsed_ms;
    std::map<std::string, int64_t> phase_active_ms;
    bool phase_active_now { false };
    std::optional<std::string> phase_kind_now;
    std::map<std::string, int64_t> phase_wait_process_ms;
    std::optional<int64_t> chrono_started_at;
    std::optional<std::string> done_title;
    std::optional<std::string> id8;
    std::optional<std::string> ke_fix_mode;
    std::optional<std::string> convgroup_id;
    std::optional<std::string> convgroup_title;
    std::optional<uint32_t> convgroup_page;
    std::optional<uint32_t> convgroup_next_page;
    std::vector<std::string> convgroup_members;
    std::vector<std::string> convgroup_participants;
    std::vector<GateRecord> gates;
    std::optional<UsageSnapshot> usage;
    std::vector<UsageRoundRecord> usage_rounds;
    std::vector<HeavyToolResultMeta> heavy_tool_results;
    std::map<std::string, StepMetricRow> step_metrics;
    std::vector<CommitNote> commits;
    std::vector<TodoItem> todo;
    std::vector<ReferenceNote> references;
    std::vector<std::string> notes;

    bool operator==(SessionStateDoc const&) const = default;
};

// A fresh document: version 12, both time stamps `now_text`, everything else empty.
SessionStateDoc new_session_state_doc(std::optional<std::string> conv_id, std::string const& now_text);

// Cuts the group chain after the first entry equal to `conv_id` and returns the ids cut off;
// the conversation leaves its group when fewer than two members remain.
std::vector<std::string> detach_conv_from_convgroup(SessionStateDoc& doc, std::string const& conv_id);

} // namespace zv::session_state
