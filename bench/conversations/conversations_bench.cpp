// conv_search as the command runs it, beside the same search on a connection held by the
// caller (drift check included) and beside its own FTS5 statements run bare, on 500 indexed
// conversations.
#include <bench_support.hpp>

#include <conversations/fts/indexing.hpp>
#include <conversations/fts/schema.hpp>
#include <conversations/index_service.hpp>
#include <core/json/writer.hpp>

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace json = zv::json;
namespace fts = zv::conversations::fts;
using namespace zv::bench;

int main()
{
    auto dir = fs::temp_directory_path() / fmt::format("zv-conversations-bench-{}", ::getpid());
    fs::create_directories(dir);
    fts::set_search_repair_worker(true);
    auto db = fts::open_search_index(dir).value();
    char const* words[] = { "pomme", "voyage", "recette", "fichier", "projet", "erreur", "bonjour", "serveur" };
    for (int c = 0; c < 500; ++c) {
        json::Object doc;
        auto id = fmt::format("c{}", c);
        doc["convId"] = id;
        doc["title"] = fmt::format("Conversation {} sur {}", c, words[c % 8]);
        json::Array messages;
        for (int m = 0; m < 20; ++m) {
            json::Object msg;
            msg["type"] = m % 2 ? "assistant" : "user";
            msg["content"] = fmt::format("Message {} : {} {} et encore du texte ordinaire {}", m, words[(c + m) % 8],
                words[(c * 3 + m) % 8], c * 100 + m);
            messages.push_back(json::Value(std::move(msg)));
        }
        doc["messages"] = std::move(messages);
        json::Value value(std::move(doc));
        std::ofstream(dir / ("conv__" + id + ".json")) << json::write(value);
        (void)fts::reindex_conversation(db, id, value).value();
    }
    // Let the folder's time settle, as it has between a user's searches.
    ::usleep(200'000);

    int const calls = 200;
    zv::conversations::ConvSearchArgs args;
    args.query = "pomme serveur";
    fts::SearchRequest request;
    request.query = args.query;
    double command = median_of(k_runs, [&] {
        for (int i = 0; i < calls; ++i)
            (void)zv::conversations::conv_search(zv::Result<fs::path>(dir), args).value();
    }) / calls;
    double held = median_of(k_runs, [&] {
        for (int i = 0; i < calls; ++i)
            (void)fts::search_with_drift_check(db, dir, request).value();
    }) / calls;

    // The floor: the search's own statements (conversation count, hit count, first results with
    // their snippets), prepared once and stepped bare.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(fts::index_path(dir).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::string const from = "FROM messages_fts JOIN fts_rows r ON r.rowid = messages_fts.rowid "
                             "JOIN fts_convs c ON c.conv_id = r.conv_id WHERE messages_fts MATCH ?1 AND c.archived = 0";
    std::string const statements[] = {
        "SELECT count(*) FROM fts_convs",
        "SELECT count(*) " + from,
        "SELECT r.conv_id, r.msg_idx, r.role, c.saved_at, c.starred, c.archived, c.title, "
        "snippet(messages_fts, 0, '', '', '…', 16) AS snip " + from + " ORDER BY rank LIMIT 10",
    };
    std::vector<sqlite3_stmt*> prepared;
    for (auto const& sql : statements) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr);
        prepared.push_back(stmt);
    }
    double bare = median_of(k_runs, [&] {
        for (int i = 0; i < calls; ++i) {
            for (auto* stmt : prepared) {
                if (sqlite3_bind_parameter_count(stmt) > 0)
                    sqlite3_bind_text(stmt, 1, "\"pomme\"* AND \"serveur\"*", -1, SQLITE_STATIC);
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                }
                sqlite3_reset(stmt);
            }
        }
    }) / calls;
    for (auto* stmt : prepared)
        sqlite3_finalize(stmt);
    sqlite3_close(raw);

    fmt::print("conversations: 500 conversations of 20 messages, {} searches a run, median of {} runs\n", calls, k_runs);
    report("conv_search through the command", command, "held connection", held, 1.2);
    report("held connection", held, "raw FTS5", bare, 1.5);
    db.close();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
