/*
 * Connects the conversation store to the full-text index: it passes saves and deletions to the
 * background indexer, answers searches and reports the state of the index. A search borrows a
 * connection from a small pool kept per folder, runs, and puts it back if it succeeded; a damaged
 * index is replaced and the search repeated once. Searches run on the caller's thread, while
 * scheduled work goes to the queue of the indexer.
 */
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/index_service.hpp>
#include <conversations/indexer.hpp>

#include <core/json/writer.hpp>
#include <core/cut_values.hpp>
#include <core/utf8.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <vector>

namespace zv::conversations {

// Like the other schedule functions here, it does nothing when the folder could not be determined,
// so a store without a folder simply goes unindexed.
void schedule_startup_fts_maintenance(Result<std::filesystem::path> const& folder)
{
    if (folder)
        schedule_fts_maintenance(*folder);
}

void schedule_conv_reindex(Result<std::filesystem::path> const& folder, std::string const& conv_id, std::string text)
{
    if (folder)
        schedule_fts_reindex_in(*folder, conv_id, std::move(text));
}

// The file is read when the job runs, so what gets indexed is its content at that time, not at the
// time of this call.
void schedule_conv_reindex_from_file(Result<std::filesystem::path> const& folder, std::string const& conv_id)
{
    if (folder)
        schedule_fts_reindex_saved_in(*folder, conv_id);
}

void schedule_conv_deindex(Result<std::filesystem::path> const& folder, std::string const& conv_id)
{
    if (folder)
        schedule_fts_deindex_in(*folder, conv_id);
}

// Indexes on the caller's thread, so the conversation can be found as soon as this returns without
// a failure. The document is turned into text only on the failure path, for the queued job.
void index_conversation_now(
    Result<std::filesystem::path> const& folder, std::string const& conv_id, json::Value const& document)
{
    if (!folder)
        return;
    auto db = fts::open_search_index(*folder);
    std::string failure;
    if (!db)
        failure = db.error().message;
    else if (auto r = fts::reindex_conversation(*db, conv_id, document); !r)
        failure = r.error().message;
    else
        return;
    // The worker tries again later rather than leave the conversation out of the index.
    spdlog::warn("[conversations] fts index {} failed, queued again: {}", cut_with_ellipsis(conv_id), cut_with_ellipsis(failure));
    schedule_fts_reindex_in(*folder, conv_id, json::write(document));
}

namespace {

    // Search connections kept between calls, each used by one call at a time. A kept one is
    // used again only while the index file is the one it opened: a file moved aside, removed
    // or replaced gets a fresh connection.
    struct KeptConnection {
        fts::Connection db;
        // Inode numbers are unique only within one device, so both are compared.
        dev_t dev;
        ino_t ino;
    };
    std::mutex g_kept_mutex;
    // Guarded by g_kept_mutex. The key is the path as written, so two spellings of one folder have
    // separate lists.
    std::map<std::string, std::vector<KeptConnection>> g_kept;
    // Limits the idle connections, not the searches running at once: with four kept, a fifth is
    // let go after its search.
    constexpr size_t k_kept_per_folder = 4;

    std::optional<std::pair<dev_t, ino_t>> file_identity(std::filesystem::path const& path)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return std::nullopt;
        return std::pair { st.st_dev, st.st_ino };
    }

    // Takes the most recently kept connection first and discards those whose file is no longer the
    // current one; if the index file is absent, all are discarded. The lock ends before
    // open_search_index, so a slow opening does not hold up searches that find a kept connection.
    fts::SqlResult<fts::Connection> take_search_connection(std::filesystem::path const& dir)
    {
        auto identity = file_identity(fts::index_path(dir));
        {
            std::lock_guard lock(g_kept_mutex);
            auto& kept = g_kept[dir.native()];
            while (!kept.empty()) {
                auto held = std::move(kept.back());
                kept.pop_back();
                if (identity && held.dev == identity->first && held.ino == identity->second)
                    return std::move(held.db);
            }
        }
        return fts::open_search_index(dir);
    }

    void keep_search_connection(std::filesystem::path const& dir, fts::Connection db)
    {
        auto identity = file_identity(fts::index_path(dir));
        if (!identity)
            return;
        std::lock_guard lock(g_kept_mutex);
        auto& kept = g_kept[dir.native()];
        if (kept.size() < k_kept_per_folder)
            kept.push_back({ std::move(db), identity->first, identity->second });
    }

} // namespace

Result<json::Value> conv_search(Result<std::filesystem::path> const& folder, ConvSearchArgs const& args)
{
    auto dir = TRY(folder);
    // A new user has no conversation yet, so neither folder nor index: nothing to find.
    if (std::error_code ec; !std::filesystem::exists(dir, ec) && !ec)
        return fts::empty_search_result(0);
    auto db = take_search_connection(dir);
    if (!db)
        return make_error("fts open: " + db.error().message);
    fts::SearchRequest request;
    request.query = args.query;
    request.substring = args.mode && *args.mode == "substring";
    // An absent or unknown scope searches everything, just as an unknown mode means no substring
    // search.
    request.scope = args.scope && *args.scope == "title" ? fts::SearchScope::Title
        : args.scope && *args.scope == "body"            ? fts::SearchScope::Body
                                                         : fts::SearchScope::All;
    request.max_results = args.max_results.value_or(10);
    request.include_current = args.include_current.value_or(false);
    request.include_archived = args.include_archived.value_or(false);
    request.current_conv_id = args.current_conv_id;
    auto result = fts::search_with_drift_check(*db, dir, request);
    if (!result && fts::is_damaged_index(result.error())) {
        // A file damaged past its header shows only once it is read: start over from the files.
        db->close();
        // The old connection is closed before the files are renamed. The repeated search below is
        // the last try: if it fails too, its error goes to the caller.
        db = fts::reopen_after_damage(dir);
        if (!db)
            return make_error("fts open: " + db.error().message);
        result = fts::search_with_drift_check(*db, dir, request);
    }
    if (!result)
        return make_error("fts search: " + result.error().message);
    // Reached only after a successful search, so a connection that gave an error is not kept for
    // others.
    keep_search_connection(dir, std::move(*db));
    // Each search during a rebuild asks for the repair again, but the queue holds one repair job
    // per folder, so the requests merge.
    if (auto const* rebuilding = result->find("indexRebuilding"); rebuilding && *rebuilding == json::Value(true))
        schedule_fts_repair(dir);
    return std::move(*result);
}

Result<json::Value> fts_index_snapshot(Result<std::filesystem::path> const& folder)
{
    auto dir = TRY(folder);
    auto path = fts::index_path(dir);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    bool exists = !ec || std::filesystem::exists(path);
    json::Object o;
    // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
    o["path"] = zv::utf8_lossy(path.string());
    o["exists"] = exists;
    o["bytes"] = ec ? uint64_t { 0 } : static_cast<uint64_t>(size);
    json::Value freelist;
    if (exists) {
        // open_search_index creates a missing file, so the existence test keeps a mere status
        // request from making an index.
        if (auto db = fts::open_search_index(dir)) {
            if (auto stats = fts::index_file_stats(*db))
                freelist = stats->freelist_ratio;
        }
    }
    o["freelist_ratio"] = freelist;
    // Taken from the last maintenance that measured it, not measured now; it has no value until
    // then.
    auto segment = last_segment_ratio();
    o["segment_ratio"] = segment ? json::Value(*segment) : json::Value();
    auto [pending, busy] = indexer_backlog();
    o["backlog_pending"] = pending;
    o["worker_running"] = busy;
    o["wal_bytes"] = static_cast<long long>(fts::wal_file_bytes(dir));
    o["search_drift"] = fts::search_drift_stats();
    o["worker"] = indexer_stats_json();
    return json::Value(std::move(o));
}

} // namespace zv::conversations
