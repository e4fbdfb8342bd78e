/*
 * Turns a search request into an FTS5 query and returns its hits as JSON. search_fts counts the
 * indexed conversations, then run_search_query starts a time guard, builds the match expression
 * and tries ranked_pass, which counts, ranks and snips in a single scan. If that pass gives no
 * answer, count_then_select does the work with two ordinary queries. An interrupt from the guard
 * comes back up as an error, which search_fts alone turns into an empty, timed-out result. The
 * test hook, time budget and exclusion cap are process-wide, so they affect searches on every
 * connection.
 */
#include <conversations/fts/query.hpp>
#include <conversations/fts/rank.hpp>
#include <conversations/fts/schema.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include <core/paths.hpp>
#include <core/utf8.hpp>

namespace zv::conversations::fts {

namespace {

    // Guards g_test_hook. It stays locked while the hook runs, so a hook that calls
    // set_search_test_hook would deadlock.
    std::mutex g_hook_mutex;
    std::function<void(Connection&)> g_test_hook;
    // In milliseconds. Each guard reads it once when it starts, so a change does not affect a
    // search already under way.
    std::atomic<uint64_t> g_budget_ms { 2000 };

    bool is_unicode_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    // Letters and numbers of every script; punctuation, symbols and marks blocks are left out.
    bool is_alphanumeric(char32_t c)
    {
        if (c < 0x80)
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // In U+0080 to U+00BB only ª, ², ³, µ, ¹ and º get past this test; they reach the final
        // return and count as letters or numbers.
        if (c <= 0xBF && c != 0xAA && c != 0xB2 && c != 0xB3 && c != 0xB5 && c != 0xB9 && c != 0xBA && c < 0xBC)
            return false;
        // The fractions ¼, ½ and ¾ count as numbers.
        if (c >= 0xBC && c <= 0xBE)
            return true;
        // The signs × and ÷ sit among the accented Latin letters, so they have to be singled out.
        if (c == 0xD7 || c == 0xF7)
            return false;
        // Exceptions are carved out of the excluded blocks: ℂ, ℕ, ℝ and ℤ pass among the
        // letterlike symbols, and the gaps between the U+FF00 ranges let fullwidth digits and
        // letters through. What no range names is accepted, so a script not thought of here stays
        // searchable.
        if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x2000 && c <= 0x206F) || (c >= 0x20A0 && c <= 0x20FF)
            || (c >= 0x2100 && c <= 0x214F && c != 0x2102 && c != 0x2115 && c != 0x211D && c != 0x2124)
            || (c >= 0x2190 && c <= 0x2BFF) || (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0x3000 && c <= 0x303F)
            || (c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFE00 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF0F)
            || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65)
            || (c >= 0xFFF0 && c <= 0xFFFF) || (c >= 0x1F000 && c <= 0x1FAFF) || c > 0x10FFFF || is_unicode_space(c))
            return false;
        return true;
    }

    // Works on decoded characters, so a multi-byte space such as U+3000 is removed whole. For "  a
    // b " begin becomes 2 and the end 5, giving "a b"; text made only of spaces moves begin to the
    // end and gives an empty string.
    std::string trim(std::string_view s)
    {
        size_t begin = 0;
        size_t end = s.size();
        for (size_t i = 0; i < s.size();) {
            size_t at = i;
            if (!is_unicode_space(zv::decode_utf8_lenient(s, i))) {
                begin = at;
                break;
            }
            begin = i;
        }
        // Records the offset just after the last character that is not a space; spaces between
        // words are passed over without ending the scan.
        size_t last_end = begin;
        for (size_t i = begin; i < s.size();) {
            if (!is_unicode_space(zv::decode_utf8_lenient(s, i)))
                last_end = i;
        }
        end = last_end;
        return std::string(s.substr(begin, end - begin));
    }

    // Runs of spaces give no empty words. The original bytes are copied rather than the decoded
    // character, so each word keeps its exact encoding.
    std::vector<std::string> split_words(std::string_view s)
    {
        std::vector<std::string> words;
        std::string current;
        for (size_t i = 0; i < s.size();) {
            size_t at = i;
            char32_t c = zv::decode_utf8_lenient(s, i);
            if (is_unicode_space(c)) {
                if (!current.empty())
                    words.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it must be cleared before the
                // next word is gathered.
                current.clear();
            } else {
                current.append(s.substr(at, i - at));
            }
        }
        if (!current.empty())
            words.push_back(std::move(current));
        return words;
    }

    // Makes one FTS5 string literal in which query operators lose their meaning. Inner quotes are
    // doubled: a"b becomes "a""b".
    std::string fts_quoted(std::string_view text)
    {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"')
                out += "\"\"";
            else
                out += c;
        }
        out += '"';
        return out;
    }

    // The condition names alias r, so a query that appends a non-empty result must join fts_rows
    // under that name. A title is stored as a row with msg_idx -1, messages from 0 up.
    std::string scope_filter(SearchScope scope)
    {
        if (scope == SearchScope::Title)
            return " AND r.msg_idx = -1";
        if (scope == SearchScope::Body)
            return " AND r.msg_idx >= 0";
        return {};
    }

    // Inner joins: a match that lacks its fts_rows or fts_convs row drops out of both the count
    // and the results.
    constexpr char const* k_from = "FROM messages_fts\n"
                                   "JOIN fts_rows  r ON r.rowid   = messages_fts.rowid\n"
                                   "JOIN fts_convs c ON c.conv_id = r.conv_id";

    // Interrupts the search's connection once its time budget has passed. The search does not wait
    // for the guard to wake up and end: once the search is done the guard can no longer reach the
    // connection, which is cleared under the guard's lock.
    class SearchGuard {
    public:
        explicit SearchGuard(sqlite3* db)
            : m_state(std::make_shared<State>())
        {
            m_state->db = db;
            try {
                // The thread is detached and holds its own reference to the state, which therefore
                // outlives the guard if the thread wakes late.
                std::thread([state = m_state, budget = g_budget_ms.load()] {
                    zv::set_current_thread_name("conv-fts-search-guard");
                    // The lock is held during the interrupt too, so the destructor cannot finish
                    // while the connection is being used here. If the search ended before this
                    // thread got the lock, done is already true and the wait returns at once.
                    std::unique_lock lock(state->mutex);
                    if (!state->cv.wait_for(lock, std::chrono::milliseconds(budget), [&] { return state->done; }))
                        sqlite3_interrupt(state->db);
                }).detach();
            } catch (...) {
                // Without a guard the search simply runs without a time limit.
            }
        }
        ~SearchGuard()
        {
            {
                std::lock_guard lock(m_state->mutex);
                m_state->done = true;
                m_state->db = nullptr;
            }
            m_state->cv.notify_all();
        }

    private:
        struct State {
            std::mutex mutex;
            std::condition_variable cv;
            bool done { false };
            sqlite3* db { nullptr };
        };
        std::shared_ptr<State> m_state;
    };

} // namespace

void set_search_test_hook(std::function<void(Connection&)> hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_test_hook = std::move(hook);
}

void set_search_budget_ms_for_tests(uint64_t ms) { g_budget_ms.store(ms); }

// Tells whether text has anything worth searching for; match_expression uses it to drop words made
// only of punctuation.
bool has_alphanumeric(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        if (is_alphanumeric(zv::decode_utf8_lenient(text, i)))
            return true;
    }
    return false;
}

// Builds the MATCH text, or nothing when no letter or number is left to look for. By words, every
// word becomes a prefix and all must match: hello - wor gives "hello"* AND "wor"*, the lone dash
// being dropped. As a substring, the whole trimmed text is one quoted phrase with its inner spaces
// kept.
std::optional<std::string> match_expression(std::string_view query, bool substring)
{
    auto text = trim(query);
    if (text.empty())
        return std::nullopt;
    if (substring) {
        if (!has_alphanumeric(text))
            return std::nullopt;
        return fts_quoted(text);
    }
    std::string expr;
    for (auto const& word : split_words(text)) {
        if (!has_alphanumeric(word))
            continue;
        if (!expr.empty())
            expr += " AND ";
        expr += fts_quoted(word) + "*";
    }
    if (expr.empty())
        return std::nullopt;
    return expr;
}

// Carries the same keys as a real answer from run_search_query, so a caller can read both in the
// same way.
json::Value empty_search_result(int64_t total_conversations)
{
    json::Object o;
    o["totalConversations"] = static_cast<long long>(total_conversations);
    o["totalHits"] = 0;
    o["excludedCurrent"] = false;
    o["results"] = json::Array {};
    return o;
}

SqlResult<bool> conversation_indexed(Connection& db, std::string const& conv_id)
{
    auto n = db.query_int("SELECT count(*) FROM fts_convs WHERE conv_id = ?1", { conv_id });
    if (!n)
        return std::unexpected(n.error());
    // Zero rows is a plain false; only a failed query is an error.
    return *n > 0;
}

namespace {

    // Steps through the rows of `stmt`, handing each to `on_row` until it answers false.
    template<typename OnRow> SqlResult<void> each_row(Statement& stmt, OnRow&& on_row)
    {
        // Stopping early because on_row answered false is a success, just like running out of
        // rows. A caller that needs to tell them apart must record it itself, as collect_rowids
        // does with fits.
        for (;;) {
            auto row = stmt.step();
            if (!row)
                return std::unexpected(row.error());
            if (!*row || !on_row())
                return {};
        }
    }

    // The request's filters as SQL over `r` (fts_rows) and `c` (fts_convs), with their parameters
    // after the match expression.
    struct Filters {
        std::vector<SqlValue> params;
        std::string sql;
        // Says that the filter was asked for, not that the conversation is in the index;
        // run_search_query checks that separately.
        bool excluded_current { false };
    };

    Filters filters_of(SearchRequest const& request, std::string expr)
    {
        Filters f;
        // The match expression has to come first because the queries refer to it as ?1.
        f.params.push_back(std::move(expr));
        if (!request.include_current && request.current_conv_id) {
            f.params.push_back(*request.current_conv_id);
            // The size is read after the push, so it is the number of the parameter just added:
            // with the expression as ?1, the conversation id is ?2.
            f.sql += " AND r.conv_id != ?" + std::to_string(f.params.size());
            f.excluded_current = true;
        }
        if (!request.include_archived)
            f.sql += " AND c.archived = 0";
        f.sql += scope_filter(request.scope);
        return f;
    }

    // Keeps the limit between 1 and 50: 0 gives 1, 20 stays 20 and 500 gives 50.
    int64_t result_limit(SearchRequest const& request)
    {
        return request.max_results == 0 ? 1 : static_cast<int64_t>(std::min<uint64_t>(request.max_results, 50));
    }

    struct Found {
        // Counts all matches that pass the filters, so it can exceed the number of results.
        int64_t hits { 0 };
        json::Array results;
    };

    // One hit from the columns conv_id, msg_idx, role, saved_at, starred, archived, title from
    // `first` on, and its snippet.
    json::Value hit_of(Statement const& stmt, int first, std::string snippet)
    {
        json::Object hit;
        auto msg_idx = stmt.column_int(first + 1);
        hit["convId"] = stmt.column_text(first);
        hit["title"] = stmt.column_text(first + 6);
        hit["savedAt"] = static_cast<long long>(stmt.column_int(first + 3));
        hit["starred"] = stmt.column_int(first + 4) != 0;
        hit["archived"] = stmt.column_int(first + 5) != 0;
        hit["matchedIn"] = msg_idx < 0 ? "title" : "body";
        // A title hit has no role or msgIdx key at all, so readers must look at matchedIn first.
        if (msg_idx >= 0) {
            hit["role"] = stmt.column_text(first + 2);
            hit["msgIdx"] = static_cast<long long>(msg_idx);
        }
        hit["snippet"] = std::move(snippet);
        hit["hitsInMessage"] = 1;
        return json::Value(std::move(hit));
    }

    // hit_of reads these columns by position, so their order must change in both places together.
    constexpr char const* k_hit_columns = "r.conv_id, r.msg_idx, r.role, c.saved_at, c.starred, c.archived, c.title";
    constexpr char const* k_snippet = "snippet(messages_fts, 0, '', '', '…', 16)";

    // The count, then the ranked select with its snippets: every match is counted, then given
    // its bm25 and sorted. The road when the ranked pass cannot run.
    SqlResult<Found> count_then_select(Connection& db, SearchRequest const& request, Filters filters)
    {
        auto hits = db.query_int(std::string("SELECT count(*) ") + k_from + " WHERE messages_fts MATCH ?1" + filters.sql,
            filters.params);
        if (!hits)
            return std::unexpected(hits.error());
        // Added only after the count has run, since that query has no placeholder for it. The
        // limit becomes ?2, or ?3 when the current conversation is filtered out. Filters is a
        // copy, so the caller's list is untouched.
        filters.params.push_back(result_limit(request));
        auto sql = std::string("SELECT ") + k_hit_columns + ",\n" + k_snippet + " AS snip\n" + k_from
            + "\nWHERE messages_fts MATCH ?1" + filters.sql + "\nORDER BY rank\nLIMIT ?" + std::to_string(filters.params.size());
        auto stmt = db.prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(filters.params); !b)
            return std::unexpected(b.error());
        Found found { *hits, {} };
        TRY(each_row(*stmt, [&] {
            // The seven hit columns take positions 0 to 6, which puts the snippet at 7.
            found.results.push_back(hit_of(*stmt, 0, stmt->column_text(7)));
            return true;
        }));
        return found;
    }

    // Rows of archived conversations that the pass leaves out by their row id; past this many
    // the pass joins the conversations instead.
    constexpr size_t k_max_excluded_rows = 250000;
    // Zero means that k_max_excluded_rows applies.
    std::atomic<size_t> g_excluded_cap_for_tests { 0 };

    // Appends the row ids `sql` gives; false when they would pass `cap`.
    SqlResult<bool> collect_rowids(Connection& db, std::string const& sql, std::vector<SqlValue> const& params,
        std::vector<int64_t>& into, size_t cap)
    {
        auto stmt = db.prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(params); !b)
            return std::unexpected(b.error());
        bool fits = true;
        TRY(each_row(*stmt, [&] {
            // The cap is checked when a further row arrives: with a cap of 3, three rows fit and a
            // fourth makes the answer false. The ids gathered so far stay in the vector, so the
            // caller has to discard them.
            fits = into.size() < cap;
            if (fits)
                into.push_back(stmt->column_int(0));
            return fits;
        }));
        return fits;
    }

    // One pass over the matches that counts them, ranks them by FTS5's bm25 as `ORDER BY rank`
    // does and makes snippets only for rows that are among the best when met. Filters become row
    // ids left out (archived conversations, the current one) where that is cheaper than joining.
    // None when the pass cannot run or finds the index out of step with itself.
    SqlResult<std::optional<Found>> ranked_pass(Connection& db, SearchRequest const& request, std::string const& expr)
    {
        std::vector<int64_t> excluded;
        // The title and body filters test r.msg_idx, so they need fts_rows joined.
        bool join_rows = request.scope != SearchScope::All;
        bool join_convs = false;
        if (!request.include_archived) {
            auto fits = collect_rowids(db,
                "SELECT r.rowid FROM fts_convs c CROSS JOIN fts_rows r ON r.conv_id = c.conv_id WHERE c.archived != 0", {},
                excluded, g_excluded_cap_for_tests.load() ? g_excluded_cap_for_tests.load() : k_max_excluded_rows);
            if (!fits)
                return std::unexpected(fits.error());
            if (!*fits) {
                // A partial list would leave out only some archived rows, so it is dropped and the
                // join on c.archived takes over completely.
                excluded.clear();
                join_rows = join_convs = true;
            }
        }
        // Comes after the clear above so that these ids survive it. There is no cap here, as this
        // filter has no join to fall back on. An archived current conversation can put its ids in
        // twice, which RankPass tolerates because it skips past equal ids.
        if (!request.include_current && request.current_conv_id) {
            auto fits = collect_rowids(db, "SELECT rowid FROM fts_rows WHERE conv_id = ?1", { *request.current_conv_id },
                excluded, SIZE_MAX);
            if (!fits)
                return std::unexpected(fits.error());
        }
        // The function answers true only for a row that enters the current best, and CASE then
        // evaluates snippet() for that row alone. The CROSS JOINs keep messages_fts as the outer
        // loop in SQLite, so matches reach the function in row id order; the docsize row supplies
        // the sizes that bm25 needs.
        auto sql = std::string("SELECT messages_fts.rowid, CASE WHEN ") + k_rank_pass_function
            + "(messages_fts, d.sz, ?2) THEN " + k_snippet + " END\n"
            + "FROM messages_fts\nCROSS JOIN messages_fts_docsize d ON d.id = messages_fts.rowid";
        if (join_rows)
            sql += "\nCROSS JOIN fts_rows r ON r.rowid = messages_fts.rowid";
        if (join_convs)
            sql += "\nCROSS JOIN fts_convs c ON c.conv_id = r.conv_id";
        sql += "\nWHERE messages_fts MATCH ?1";
        if (join_convs)
            sql += " AND c.archived = 0";
        sql += scope_filter(request.scope);
        // A one-phrase search met whole by the function learns the phrase's count (its IDF) as it
        // goes instead of querying the phrase first; in the rare case where that leaves the last
        // place undecided, the pass runs again with the IDF known beforehand.
        bool one_phrase = (request.substring || expr.find(" AND ") == std::string::npos) && !join_rows;
        std::unordered_map<int64_t, std::string> snippets;
        std::optional<std::vector<RankPass::Hit>> best;
        int64_t counted = 0;
        // The second round is reached only if the first one counted the phrase itself; with the
        // IDF known beforehand, best() always gives an answer.
        for (bool count_the_phrase : { one_phrase, false }) {
            auto stmt = db.prepare(sql);
            // A statement that cannot be prepared, for instance because the rank function is not
            // registered, sends the search to count_then_select. Errors while stepping are
            // returned instead, so an interrupt does not start a second search.
            if (!stmt)
                return std::optional<Found> {};
            // A new pass for each round, since its heap and counters must start from zero. The
            // excluded ids are copied because a second round needs them again.
            RankPass pass(static_cast<size_t>(result_limit(request)), excluded, count_the_phrase);
            if (auto b = stmt->bind(1, expr); !b)
                return std::unexpected(b.error());
            // The SQL function gets this very object through ?2 and fills it while the statement
            // steps, so pass must stay alive until the rows are read.
            if (auto b = stmt->bind_pointer(2, &pass, k_rank_pass_pointer_type); !b)
                return std::unexpected(b.error());
            // A round that ended undecided has left its snippets here.
            snippets.clear();
            TRY(each_row(*stmt, [&] {
                // NULL marks a row that was excluded or not good enough. A row that was kept and
                // later pushed out leaves its snippet in the map, where nothing looks it up.
                if (!stmt->column_is_null(1))
                    snippets[stmt->column_int(0)] = stmt->column_text(1);
                return true;
            }));
            best = pass.best();
            counted = pass.counted();
            if (best)
                break;
        }
        if (!best)
            return std::optional<Found> {};

        Found found { counted, {} };
        // Titles and dates are fetched only now, by row id, for the few rows that won. Following
        // the order of best keeps the results ranked.
        auto lookup = db.prepare(std::string("SELECT ") + k_hit_columns
            + " FROM fts_rows r JOIN fts_convs c ON c.conv_id = r.conv_id WHERE r.rowid = ?1");
        if (!lookup)
            return std::unexpected(lookup.error());
        for (auto const& hit : *best) {
            // The statement is reused for every hit and has to be reset before it can be bound
            // again.
            lookup->reset();
            if (auto b = lookup->bind(1, hit.rowid); !b)
                return std::unexpected(b.error());
            auto row = lookup->step();
            if (!row)
                return std::unexpected(row.error());
            // A match without its row or conversation: the counts above cannot be trusted.
            if (!*row)
                return std::optional<Found> {};
            found.results.push_back(hit_of(*lookup, 0, std::move(snippets[hit.rowid])));
        }
        return std::optional<Found>(std::move(found));
    }

} // namespace

void set_rank_pass_exclusion_cap_for_tests(size_t rows) { g_excluded_cap_for_tests.store(rows); }

SqlResult<json::Value> run_search_query(Connection& db, SearchRequest const& request, int64_t total)
{
    // Declared first so that the time limit covers the hook and every query below, and is lifted
    // on each way out of the function.
    SearchGuard guard(db.raw());
    {
        std::lock_guard lock(g_hook_mutex);
        if (g_test_hook)
            g_test_hook(db);
    }
    auto expr = match_expression(request.query, request.substring);
    // With nothing to search for, no query is run and the answer is a success without hits.
    if (!expr)
        return empty_search_result(total);

    auto filters = filters_of(request, *expr);
    auto found = ranked_pass(db, request, *expr);
    if (!found)
        return std::unexpected(found.error());
    // An empty optional is not an error: it means the single pass could not answer, so the slower
    // queries replace its result entirely.
    if (!*found) {
        auto counted = count_then_select(db, request, filters);
        if (!counted)
            return std::unexpected(counted.error());
        found->emplace(std::move(*counted));
    }
    bool excluded_current = false;
    // True is reported only if the current conversation is really in the index; otherwise leaving
    // it out changed nothing.
    if (filters.excluded_current) {
        auto indexed = conversation_indexed(db, *request.current_conv_id);
        if (!indexed)
            return std::unexpected(indexed.error());
        excluded_current = *indexed;
    }
    json::Object out;
    out["totalConversations"] = static_cast<long long>(total);
    out["totalHits"] = static_cast<long long>((*found)->hits);
    out["excludedCurrent"] = excluded_current;
    out["results"] = std::move((*found)->results);
    return json::Value(std::move(out));
}

SqlResult<json::Value> search_fts(Connection& db, SearchRequest const& request)
{
    // Runs before the guard exists, so it is not under the time limit, and the total is still at
    // hand for the timed-out answer.
    auto total = count_indexed_conversations(db);
    if (!total)
        return std::unexpected(total.error());
    auto result = run_search_query(db, request, *total);
    if (result)
        return result;
    // Running out of time becomes a successful, empty answer marked timedOut, so callers must
    // check that key to tell it from a search without matches. Every other error is passed on
    // unchanged.
    if (result.error().code == SQLITE_INTERRUPT) {
        spdlog::warn("[conversations] fts search interrompue après {} ms (garde-fou de durée)", 2000);
        auto empty = empty_search_result(*total);
        empty.as_object()["timedOut"] = true;
        return empty;
    }
    return result;
}

} // namespace zv::conversations::fts
