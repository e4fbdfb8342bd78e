#pragma once
// The small records a session-state document holds in its lists.
#include <cstdint>
#include <optional>
#include <string>

namespace zv::session_state {

// One question put to the user; open while `answered_at` is none.
struct GateRecord {
    std::string label;
    std::optional<std::string> kind;
    int64_t opened_at { 0 };
    std::optional<int64_t> answered_at;
    std::optional<std::string> choice;

    bool operator==(GateRecord const&) const = default;
};

struct TodoItem {
    std::string text;
    bool done { false };

    bool operator==(TodoItem const&) const = default;
};

struct CommitNote {
    std::string hash;
    std::string subject;

    bool operator==(CommitNote const&) const = default;
};

struct ReferenceNote {
    std::string path;
    std::optional<std::string> note;

    bool operator==(ReferenceNote const&) const = default;
};

// The conversation's running usage totals, replaced whole by each report.
struct UsageSnapshot {
    int64_t tok_in { 0 };
    int64_t tok_out { 0 };
    int64_t tok_cr { 0 };
    int64_t tok_cw { 0 };
    int64_t context_tokens { 0 };
    double cost_usd { 0.0 };
    int64_t rounds { 0 };
    std::string updated_at;

    bool operator==(UsageSnapshot const&) const = default;
};

// One model round as its usage report arrived.
struct UsageRoundRecord {
    int64_t ts_ms { 0 };
    std::optional<std::string> request_id;
    std::optional<std::string> model;
    int64_t tok_in { 0 };
    int64_t tok_out { 0 };
    int64_t tok_cr { 0 };
    int64_t tok_cw { 0 };
    int64_t context_tokens { 0 };
    double cost_usd { 0.0 };
    std::optional<int64_t> duration_ms;

    bool operator==(UsageRoundRecord const&) const = default;
};

// Time and usage figures of one step, keyed by the step's label.
struct StepMetricRow {
    std::string step;
    int64_t opened_at { 0 };
    std::optional<int64_t> closed_at;
    int64_t duration_ms { 0 };
    int64_t active_ms { 0 };
    int64_t wait_user_ms { 0 };
    int64_t wait_process_ms { 0 };
    std::optional<int64_t> context_tokens_start;
    std::optional<int64_t> context_tokens_end;
    std::optional<int64_t> tok_in_start;
    std::optional<int64_t> tok_in_end;
    std::optional<int64_t> tok_in_delta;
    std::optional<int64_t> tok_out_start;
    std::optional<int64_t> tok_out_end;
    std::optional<int64_t> tok_out_delta;
    std::optional<int64_t> tok_cr_start;
    std::optional<int64_t> tok_cr_end;
    std::optional<int64_t> tok_cr_delta;
    std::optional<int64_t> tok_cw_start;
    std::optional<int64_t> tok_cw_end;
    std::optional<int64_t> tok_cw_delta;
    std::optional<double> cost_usd_start;
    std::optional<double> cost_usd_end;
    std::optional<double> cost_usd_delta;
    std::optional<int64_t> rounds_start;
    std::optional<int64_t> rounds_end;
    std::optional<int64_t> rounds_delta;

    bool operator==(StepMetricRow const&) const = default;
};

// A large tool output kept in a file of its own.
struct HeavyToolResultMeta {
    int64_t timestamp_ms { 0 };
    std::string timestamp;
    std::string tool;
    int64_t chars { 0 };
    int64_t approx_tokens { 0 };
    bool bypassed { false };
    std::string result_path;
    std::string input_preview;
    std::string result_preview;

    bool operator==(HeavyToolResultMeta const&) const = default;
};

} // namespace zv::session_state
