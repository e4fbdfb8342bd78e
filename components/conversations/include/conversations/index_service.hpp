#pragma once
// How the conversation store talks to its full-text index: start-up, immediate indexing,
// scheduling, search, status snapshot and settings.
#include <core/error.hpp>
#include <core/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::conversations {

// Start-up step: queues the index maintenance for the folder, which starts the indexer thread.
void schedule_startup_fts_maintenance(Result<std::filesystem::path> const& folder);

// Queue a reindex with the document text, or a removal, for the indexer thread; silent when the
// folder is unresolved.
void schedule_conv_reindex(Result<std::filesystem::path> const& folder, std::string const& conv_id, std::string text);
void schedule_conv_deindex(Result<std::filesystem::path> const& folder, std::string const& conv_id);
// A reindex that reads the conversation's file when it runs.
void schedule_conv_reindex_from_file(Result<std::filesystem::path> const& folder, std::string const& conv_id);

// Indexes one conversation on the calling thread with a connection of its own.
void index_conversation_now(
    Result<std::filesystem::path> const& folder, std::string const& conv_id, json::Value const& document);

struct ConvSearchArgs {
    std::string query;
    std::optional<std::string> mode;
    std::optional<std::string> scope;
    std::optional<uint32_t> max_results;
    std::optional<bool> include_current;
    std::optional<bool> include_archived;
    std::optional<std::string> current_conv_id;
};

Result<json::Value> conv_search(Result<std::filesystem::path> const& folder, ConvSearchArgs const& args);
Result<json::Value> fts_index_snapshot(Result<std::filesystem::path> const& folder);

} // namespace zv::conversations
