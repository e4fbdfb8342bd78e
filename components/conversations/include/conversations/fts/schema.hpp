#pragma once
// The search index database: opening, schema version 2, metadata and status primitives.
#include <conversations/fts/connection.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::conversations::fts {

inline constexpr char const* k_index_file_name = "search_index.sqlite3";
inline constexpr int64_t k_schema_version = 2;

enum class SchemaState {
    Empty,
    Current,
    Foreign,
};

struct IndexFileStats {
    int64_t size_bytes { 0 };
    double freelist_ratio { 0.0 };
};

struct SegmentRowCounts {
    int64_t data_rows { 0 };
    int64_t content_rows { 0 };
};

struct CheckpointResult {
    int64_t busy { 0 };
    int64_t log_frames { 0 };
    int64_t checkpointed_frames { 0 };
};

std::filesystem::path index_path(std::filesystem::path const& conversations_folder);

SqlResult<Connection> open_index_connection(std::filesystem::path const& conversations_folder);
// Opens the index with its schema; a damaged file (with its -wal and -shm) is moved aside and a
// new one made, marked for a full rebuild.
SqlResult<Connection> open_search_index(std::filesystem::path const& conversations_folder);
// SQLITE_CORRUPT or SQLITE_NOTADB: the file cannot be trusted any more.
bool is_damaged_index(SqlError const& error);
void move_damaged_index_aside(std::filesystem::path const& conversations_folder);
// Moves the damaged index aside and opens a new one marked for a full rebuild; the caller has
// closed its own connection first.
SqlResult<Connection> reopen_after_damage(std::filesystem::path const& conversations_folder);
// SQLite's quick check and the FTS integrity check: false for a partly damaged file.
SqlResult<bool> index_passes_quick_check(Connection& db);

SqlResult<SchemaState> check_schema(Connection& db);
SqlResult<void> create_schema(Connection& db);
SqlResult<bool> table_exists(Connection& db, std::string const& name);
SqlResult<std::optional<std::string>> meta_get(Connection& db, std::string const& key);
SqlResult<void> meta_set(Connection& db, std::string const& key, std::string const& value);
SqlResult<int64_t> count_indexed_conversations(Connection& db);
SqlResult<CheckpointResult> checkpoint_wal(Connection& db);
SqlResult<IndexFileStats> index_file_stats(Connection& db);
SqlResult<SegmentRowCounts> segment_row_counts(Connection& db);
int64_t wal_file_bytes(std::filesystem::path const& conversations_folder);

} // namespace zv::conversations::fts
