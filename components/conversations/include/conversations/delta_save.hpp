#pragma once
// Delta saves: a conversation changed by per-message operations against an in-memory sequence.
#include <conversations/atomic_write.hpp>

#include <core/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::conversations {

struct ConvDeltaOp {
    int64_t msg_id { 0 };
    std::string op;
    std::optional<json::Value> message;
};

inline auto json_record(json::Tag<ConvDeltaOp>)
{
    using namespace zv::json;
    return record<ConvDeltaOp>("ConvDeltaOp", field("msgId", &ConvDeltaOp::msg_id), field("op", &ConvDeltaOp::op),
        field("message", &ConvDeltaOp::message));
}

struct ConvSaveDeltaRequest {
    uint64_t base_seq { 0 };
    std::vector<ConvDeltaOp> message_deltas;
    std::optional<std::vector<int64_t>> order;
    std::optional<json::Value> meta;
    std::optional<int64_t> saved_at;
};

inline auto json_record(json::Tag<ConvSaveDeltaRequest>)
{
    using namespace zv::json;
    return record<ConvSaveDeltaRequest>("ConvSaveDeltaRequest", field("baseSeq", &ConvSaveDeltaRequest::base_seq),
        defaulted("messageDeltas", &ConvSaveDeltaRequest::message_deltas), field("order", &ConvSaveDeltaRequest::order),
        field("meta", &ConvSaveDeltaRequest::meta), field("savedAt", &ConvSaveDeltaRequest::saved_at));
}

// A delta written: the document is in its file, which the index reads from there.
struct DeltaApplied {
    uint64_t seq { 0 };
    double apply_ms { 0 };
    double serialize_ms { 0 };
    AtomicWriteTiming write;
};

struct DeltaFailure {
    bool resync { false };
    std::string message;
};

// "resync_required: " + message for a resynchronisation failure, the message alone otherwise.
std::string delta_failure_text(DeltaFailure const& failure);

// What a delta may take for granted about the document's message ids, as its last writing
// found them: each id at most once, none above `max`.
struct KnownMessageIds {
    int64_t max { 0 };
};

// Changes the document in place; the reason text on failure. With `ids`, a message set with a
// new id is appended without looking for it.
std::expected<void, std::string> apply_delta_to_document(
    json::Value& document, ConvSaveDeltaRequest const& request, std::optional<KnownMessageIds> ids = std::nullopt);

std::expected<DeltaApplied, DeltaFailure> apply_conv_delta(
    std::filesystem::path const& conv_file, std::string const& conv_id, ConvSaveDeltaRequest const& request);

// Runs a whole write of the conversation (save, delete, import) under the conversation's lock,
// so it never interleaves with a delta, then drops the in-memory copy: the next delta reads the
// file again and must be based on sequence 0.
template<typename F> auto with_conv_write_lock(std::string const& conv_id, F&& write) -> decltype(write());

void forget_conv_delta_state(std::string const& conv_id);

namespace detail {
    // Locks the conversation's state for the duration of `body`, then marks it not loaded.
    void locked_whole_write(std::string const& conv_id, std::function<void()> const& body);
}

template<typename F> auto with_conv_write_lock(std::string const& conv_id, F&& write) -> decltype(write())
{
    using R = decltype(write());
    if constexpr (std::is_void_v<R>) {
        detail::locked_whole_write(conv_id, [&] { write(); });
    } else {
        std::optional<R> result;
        detail::locked_whole_write(conv_id, [&] { result.emplace(write()); });
        return std::move(*result);
    }
}

} // namespace zv::conversations
