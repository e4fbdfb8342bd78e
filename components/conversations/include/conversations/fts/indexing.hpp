#pragma once
// Keeping the search index in step with the conversation files.
#include <conversations/fts/connection.hpp>
#include <conversations/fts/query.hpp>

#include <core/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::conversations::fts {

struct FtsDoc {
    std::string role;
    int64_t msg_idx { -1 };
    std::string text;
};

struct ReindexCounts {
    uint64_t inserted { 0 };
    uint64_t updated { 0 };
    uint64_t deleted { 0 };
    uint64_t unchanged { 0 };
};

// FNV-1a over role, one NUL byte and text.
uint64_t body_hash(std::string_view role, std::string_view text);
// The title document, then one per message that carries text.
std::vector<FtsDoc> documents_of(json::Value const& conversation);

// The id a document is indexed under, by the live indexer and the rebuild alike: its own
// `convId`, a non-empty text; none leaves it out of the index.
std::optional<std::string> document_conv_id(json::Value const& conversation);

SqlResult<ReindexCounts> index_conversation_doc(
    Connection& db, std::string const& conv_id, json::Value const& conversation);
SqlResult<ReindexCounts> reindex_conversation(
    Connection& db, std::string const& conv_id, json::Value const& conversation);
SqlResult<void> deindex_conversation(Connection& db, std::string const& conv_id);
uint64_t count_conversation_files(std::filesystem::path const& folder);
SqlResult<bool> rebuild_if_needed(Connection& db, std::filesystem::path const& folder);
SqlResult<json::Value> search_with_drift_check(
    Connection& db, std::filesystem::path const& folder, SearchRequest const& request);
json::Value search_drift_stats();

// Process-wide flags set by the commands.
bool delta_reindex();
void set_delta_reindex(bool on);
bool search_repair_worker();
void set_search_repair_worker(bool on);

} // namespace zv::conversations::fts
