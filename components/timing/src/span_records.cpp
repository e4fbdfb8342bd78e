/*
 * Selects the context and the spans to store from page input; children_json is parsed only when
 * children is absent.
 */
#include <timing/span_records.hpp>

#include <core/json/reader.hpp>

#include <algorithm>

namespace zv::timing {

json::Value span_context(PersistSpanArgs const& span)
{
    if (span.children)
        return *span.children;
    if (span.children_json) {
        if (auto value = json::parse(*span.children_json))
            return std::move(*value);
    }
    return json::Array {};
}

std::span<PersistSpanArgs const> spans_to_store(PersistSpansArgs const& batch)
{
    // A view into the caller's batch, which must outlive it.
    return std::span<PersistSpanArgs const>(batch.spans).first(std::min(batch.spans.size(), k_max_spans_per_batch));
}

} // namespace zv::timing
