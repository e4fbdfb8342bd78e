#pragma once
// The slow calls the page hands over for durable timing storage, one by one or in batches.
#include <core/json/codec.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv::timing {

// The array form holds all seven positions; the last three may be null.
struct PersistSpanArgs {
    uint64_t at_ms { 0 };
    std::string name;
    std::string family;
    double dur_ms { 0 };
    std::optional<std::string> conv_id;
    std::optional<json::Value> children;
    std::optional<std::string> children_json;
};

struct PersistSpansArgs {
    std::vector<PersistSpanArgs> spans;
};

inline auto json_record(json::Tag<PersistSpanArgs>)
{
    using namespace zv::json;
    return record<PersistSpanArgs>("PersistSpanArgs", field("at_ms", &PersistSpanArgs::at_ms),
        field("name", &PersistSpanArgs::name), field("family", &PersistSpanArgs::family),
        field("dur_ms", &PersistSpanArgs::dur_ms), field("conv_id", &PersistSpanArgs::conv_id),
        field("children", &PersistSpanArgs::children), field("children_json", &PersistSpanArgs::children_json));
}

inline auto json_record(json::Tag<PersistSpansArgs>)
{
    return json::record<PersistSpansArgs>("PersistSpansArgs", json::field("spans", &PersistSpansArgs::spans));
}

// `children` when given, else `children_json` read as one JSON value; else, or when that text
// does not read, an empty array.
json::Value span_context(PersistSpanArgs const& span);

inline constexpr size_t k_max_spans_per_batch = 60;

// The spans of a batch that are stored: the first 60, the rest dropped without a word.
std::span<PersistSpanArgs const> spans_to_store(PersistSpansArgs const& batch);

} // namespace zv::timing
