// Indexing 10,000 conversations of 50 messages, then 100 varied searches through the search
// path, side by side with the same statements run directly through the sqlite3 C API (the floor).
#include "temp_dir.hpp"

#include <conversations/fts/indexing.hpp>
#include <conversations/fts/query.hpp>
#include <conversations/fts/schema.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sqlite3.h>

using namespace zv::conversations;
namespace json = zv::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Words have two to four syllables. Nothing filters repeats, so `n` counts entries, not distinct
// words.
std::vector<std::string> vocabulary(std::mt19937& rng, size_t n)
{
    static char const* syllables[] = { "ka", "lo", "mi", "ne", "ra", "tu", "vo", "zi", "pe", "sa", "do", "gu", "fe",
        "bri", "cha", "mon", "tre", "ple", "sou", "rie" };
    std::vector<std::string> words;
    // Both bounds are inclusive: 19 is the last index of the twenty syllables and must follow any
    // change to that table.
    std::uniform_int_distribution<int> len(2, 4), syl(0, 19);
    while (words.size() < n) {
        std::string w;
        for (int i = len(rng); i > 0; --i)
            w += syllables[syl(rng)];
        words.push_back(w);
    }
    return words;
}

// Both methods sort the samples in place, so the order of measurement is lost, and both need at
// least one sample. With the 400 samples of a full run, the median is the value at index 200 and
// p99 the one at index 396.
struct Timings {
    std::vector<double> ms;
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
    double p99()
    {
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
    }
};

// The two statements of a search, prepared and run as a caller of the C API would.
void floor_query(sqlite3* db, std::string const& expr)
{
    static char const* count_sql
        = "SELECT count(*) FROM messages_fts JOIN fts_rows r ON r.rowid = messages_fts.rowid "
          "JOIN fts_convs c ON c.conv_id = r.conv_id WHERE messages_fts MATCH ?1 AND c.archived = 0";
    static char const* select_sql
        = "SELECT r.conv_id, r.msg_idx, r.role, c.saved_at, c.starred, c.archived, c.title, "
          "snippet(messages_fts, 0, '', '', '…', 16) FROM messages_fts JOIN fts_rows r ON r.rowid = messages_fts.rowid "
          "JOIN fts_convs c ON c.conv_id = r.conv_id WHERE messages_fts MATCH ?1 AND c.archived = 0 ORDER BY rank "
          "LIMIT ?2";
    // Both statements are prepared and finalized on every call, so the floor includes the cost of
    // compiling them.
    for (auto const* sql : { count_sql, select_sql }) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
        // Only the second statement has a ?2. Comparing pointers is enough, as the loop walks
        // these same two pointers.
        if (sql == select_sql)
            sqlite3_bind_int64(stmt, 2, 10);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            (void)sqlite3_column_text(stmt, 7);
        sqlite3_finalize(stmt);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int conversations = argc > 1 ? std::atoi(argv[1]) : 10000;
    int messages = 50;
    // The fixed seed repeats the same words, documents and queries from run to run with the same
    // standard library.
    std::mt19937 rng(7);
    auto words = vocabulary(rng, 5000);
    // Skewed word choice so that some words are common and others rare.
    std::exponential_distribution<double> skew(1.0 / 600.0);
    // With a mean of 600, about 63% of the draws fall on the first 600 words and roughly one in
    // 800 lands past index 4000. The clamp sends the tail beyond the table to the last word.
    auto word = [&] { return words[std::min<size_t>(words.size() - 1, static_cast<size_t>(skew(rng)))]; };

    test_support::TempDir temp;
    auto folder = temp.path;
    auto db = fts::open_search_index(folder);
    if (!db) {
        std::fprintf(stderr, "open: %s\n", db.error().message.c_str());
        return 1;
    }

    double index_ms = 0;
    for (int c = 0; c < conversations; ++c) {
        json::Object doc;
        auto id = "conv-" + std::to_string(c);
        doc["convId"] = id;
        doc["title"] = word() + " " + word() + " " + word();
        doc["savedAt"] = static_cast<long long>(1700000000000LL + c);
        json::Array list;
        for (int m = 0; m < messages; ++m) {
            json::Object msg;
            msg["id"] = m;
            msg["type"] = m % 2 ? "assistant" : "user";
            std::string text;
            for (int w = 0; w < 30; ++w)
                text += word() + " ";
            msg["content"] = text;
            list.push_back(json::Value(std::move(msg)));
        }
        doc["messages"] = std::move(list);
        json::Value value(std::move(doc));
        // The document also goes to disk because the timed search takes the folder and checks it
        // for drift against the index.
        test_support::write_text(folder / ("conv__" + id + ".json"), json::write(value));
        // The clock starts after the document is built and written, so the index time covers
        // reindex_conversation alone.
        auto t = Clock::now();
        if (auto r = fts::reindex_conversation(*db, id, value); !r) {
            std::fprintf(stderr, "index: %s\n", r.error().message.c_str());
            return 1;
        }
        index_ms += ms_since(t);
    }

    std::vector<fts::SearchRequest> queries;
    for (int q = 0; q < 100; ++q) {
        fts::SearchRequest r;
        // The remainder spreads the hundred queries evenly, twenty of each kind.
        switch (q % 5) {
        case 0:
            r.query = words[q]; // common
            break;
        case 1:
            // q is 1, 6 and so on up to 96 here, so the index runs from 4001 to 4096, inside the
            // 5,000 words and far down the skewed distribution.
            r.query = words[4000 + q]; // rare
            break;
        case 2:
            r.query = word() + " " + word();
            break;
        case 3:
            // The shortest word has four letters, so three letters are a real cut and not a whole
            // word.
            r.query = words[q].substr(0, 3); // prefix
            break;
        case 4:
            r.query = words[q] + " " + words[q + 1];
            r.substring = true;
            break;
        }
        queries.push_back(r);
    }

    Timings ours, floor;
    for (int round = 0; round < 5; ++round) {
        for (auto const& r : queries) {
            // Built before either clock starts, so the floor's time does not include making the
            // expression.
            auto expr = fts::match_expression(r.query, r.substring);
            // Alternate which side runs first so neither always meets a warm cache.
            for (int side = 0; side < 2; ++side) {
                // In even rounds the search path goes first, in odd rounds the floor: for round 1,
                // side 0 compares true with false and runs the floor.
                bool run_ours = (side == 0) == (round % 2 == 0);
                auto t = Clock::now();
                if (run_ours) {
                    auto out = fts::search_with_drift_check(*db, folder, r);
                    if (!out) {
                        std::fprintf(stderr, "search: %s\n", out.error().message.c_str());
                        return 1;
                    }
                } else {
                    floor_query(db->raw(), *expr);
                }
                // Round 0 only warms the caches. The other four rounds of 100 queries give 400
                // samples for each side.
                if (round > 0)
                    (run_ours ? ours : floor).ms.push_back(ms_since(t));
            }
        }
    }
    std::printf("conversations %d x %d messages\n", conversations, messages);
    std::printf("index time         %10.1f ms (%.2f ms per conversation)\n", index_ms, index_ms / conversations);
    double om = ours.median(), fm = floor.median();
    double op = ours.p99(), fp = floor.p99();
    std::printf("query median       %10.3f ms   floor %10.3f ms   ratio %.2f\n", om, fm, om / fm);
    // Measured apart to show how much of the gap to the floor may come from listing the folder;
    // twenty passes are averaged.
    auto t_list = Clock::now();
    for (int i = 0; i < 20; ++i)
        (void)fts::count_conversation_files(folder);
    std::printf("folder count       %10.3f ms (the drift check's listing)\n", ms_since(t_list) / 20);
    std::printf("query p99          %10.3f ms   floor %10.3f ms   ratio %.2f\n", op, fp, op / fp);
    return 0;
}
