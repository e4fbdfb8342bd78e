#pragma once
// A stored handover plan as it is read back.
#include <core/error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::session_state {

struct HandoverPlanSections {
    std::string context;
    std::string completed;
    std::string remaining;

    bool operator==(HandoverPlanSections const&) const = default;
};

struct HandoverPlanValidation {
    uint64_t revision { 0 };
    std::string source_conv_id;
    std::string validated_at;

    bool operator==(HandoverPlanValidation const&) const = default;
};

struct HandoverPlanDoc {
    uint8_t schema_version { 0 };
    std::string plan_id;
    uint64_t revision { 0 };
    HandoverPlanSections sections;
    std::optional<HandoverPlanValidation> validation;
    std::string created_at;
    std::string updated_at;

    bool operator==(HandoverPlanDoc const&) const = default;
};

// Text reading of one stored plan; only whitespace may follow it.
Result<HandoverPlanDoc> parse_handover_plan_doc(std::string_view text);

} // namespace zv::session_state
