#pragma once
// The bodies of the conversation store's commands, on a resolved conversations folder.
#include <conversations/atomic_write.hpp>

#include <core/error.hpp>
#include <core/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::conversations {

// The conversations folder of an application data folder; "app_data_dir: ..." when there is none.
Result<std::filesystem::path> resolve_conversations_dir(std::filesystem::path const& app_data_dir);
// Creates the folder and its parents when it does not exist ("mkdir {}: {}").
Result<std::filesystem::path> ensure_conversations_dir(Result<std::filesystem::path> const& folder);

struct ConvSaveTiming {
    double path_ms { 0 };
    double dir_ms { 0 };
    double write_ms { 0 };
    double rename_ms { 0 };
    double index_schedule_ms { 0 };
    uint32_t attempts { 0 };
    double total_ms { 0 };
};

inline auto json_record(json::Tag<ConvSaveTiming>)
{
    using namespace zv::json;
    return record<ConvSaveTiming>("ConvSaveTiming", field("pathMs", &ConvSaveTiming::path_ms),
        field("dirMs", &ConvSaveTiming::dir_ms), field("writeMs", &ConvSaveTiming::write_ms),
        field("renameMs", &ConvSaveTiming::rename_ms), field("indexScheduleMs", &ConvSaveTiming::index_schedule_ms),
        field("attempts", &ConvSaveTiming::attempts), field("totalMs", &ConvSaveTiming::total_ms));
}

struct ConvSaveDeltaResult {
    uint64_t seq { 0 };
    ConvSaveTiming timing;
    double apply_ms { 0 };
    double serialize_ms { 0 };
};

inline auto json_record(json::Tag<ConvSaveDeltaResult>)
{
    using namespace zv::json;
    return record<ConvSaveDeltaResult>("ConvSaveDeltaResult", field("seq", &ConvSaveDeltaResult::seq),
        field("timing", &ConvSaveDeltaResult::timing), field("applyMs", &ConvSaveDeltaResult::apply_ms),
        field("serializeMs", &ConvSaveDeltaResult::serialize_ms));
}

using Folder = Result<std::filesystem::path>;

// Takes the payload by value: once written it moves on to the indexer without a copy.
Result<ConvSaveTiming> conv_save(Folder const& folder, std::string const& conv_id, std::string payload, json::Value const& meta);
Result<json::Value> conv_load_one(Folder const& folder, std::string const& conv_id);
Result<json::Array> conv_load_all(Folder const& folder);
// The list records as one JSON array, in listing order.
Result<json::RawJson> conv_load_meta_all(Folder const& folder, bool use_cache);
Result<void> conv_delete(Folder const& folder, std::string const& conv_id);
Result<bool> conv_is_migrated(Folder const& folder);
Result<void> conv_mark_migrated(Folder const& folder);
Result<ConvSaveDeltaResult> conv_save_delta(
    Folder const& folder, std::string const& conv_id, std::string const& delta, json::Value const& meta);
Result<uint64_t> conv_import_legacy(Folder const& folder, json::Array const& payloads);

} // namespace zv::conversations
