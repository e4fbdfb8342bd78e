// The search's one ranked pass must answer what the count and the `ORDER BY rank` select of the
// same index answer: the same total, the same hits in the same order (ties included), the same
// snippets. The reference is the sqlite3 program run on the index file.
#include <conversations/fts/indexing.hpp>
#include <conversations/fts/query.hpp>
#include <conversations/fts/rank.hpp>
#include <conversations/fts/schema.hpp>

#include "temp_dir.hpp"

#include <core/json.hpp>

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>

using namespace zv::conversations;
using namespace zv::conversations::fts;
using zv::conversations::test_support::TempDir;
namespace json = zv::json;
namespace ts = zv::conversations::test_support;

namespace {

// Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(std::string const& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// SQL doubles the quote instead: it's becomes 'it''s'. A statement that goes to the program is
// quoted for SQL first and then, as a whole, for the shell.
std::string sql_quoted(std::string const& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The rows sqlite3 prints for `sql` on the index, in its JSON mode.
json::Array sqlite3_rows(std::filesystem::path const& index, std::string const& sql)
{
    std::string out;
    // The reference must not change the index it reads, hence `-readonly`. Errors are sent to the
    // same pipe: they fail to parse as JSON and are then printed by the expectation below.
    auto command = "sqlite3 -readonly -json " + shell_quoted(index.string()) + " " + shell_quoted(sql) + " 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    // In JSON mode sqlite3 prints nothing at all for zero rows, not "[]", and empty text would not
    // parse.
    if (out.find_first_not_of(" \n") == std::string::npos)
        return {};
    auto rows = json::parse(out);
    EXPECT_TRUE(rows && rows->is_array()) << out;
    return rows && rows->is_array() ? rows->as_array() : json::Array {};
}

int64_t integer(json::Value const* v)
{
    // An absent column gets a value that no row uses. Plain -1 would not do, since that is the
    // index of a title row.
    if (!v)
        return INT64_MIN;
    return v->kind() == json::Kind::Int ? v->as_int() : static_cast<int64_t>(v->as_uint());
}

// "pommier" and "pommade" share only "pomm" with "pomme", so they are near misses for the prefix
// search on "pomme".
char const* const k_words[] = { "pomme", "poire", "rouge", "verte", "tarte", "sucre", "four", "jardin", "pommier",
    "marché", "pommade", "recette", "panier", "cerise" };

// Builds one index together with the documents it describes, then gives the same request to the
// search and to the sqlite3 program and compares the answers hit by hit.
class SearchRanking : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = open_search_index(t.path);
        ASSERT_TRUE(opened) << opened.error().message;
        db = std::move(*opened);
        // A fixed seed, and `%` in place of a standard distribution, give the same documents on
        // every run and platform: the output of `mt19937` is set by the standard, that of the
        // distributions is not.
        std::mt19937 rng(1234);
        auto sentence = [&](int words) {
            std::string s;
            for (int i = 0; i < words; ++i)
                s += (i ? " " : "") + std::string(k_words[rng() % std::size(k_words)]);
            return s;
        };
        ASSERT_TRUE(db.execute_batch("BEGIN"));
        for (int c = 0; c < 300; ++c) {
            json::Object conv;
            auto id = "c" + std::to_string(c);
            conv["convId"] = id;
            // Many titles alike: equal ranks, which the order must keep as FTS5 does.
            conv["title"] = c % 3 ? sentence(2 + static_cast<int>(rng() % 3)) : "pomme rouge";
            conv["savedAt"] = 1000 + c;
            // Archives 43 of the 300 conversations (0, 7, and so on up to 294), enough to pass the
            // small cap that a test below sets.
            if (c % 7 == 0)
                conv["archived"] = true;
            if (c % 5 == 0)
                conv["starred"] = true;
            json::Array messages;
            for (int m = 0, n = 1 + static_cast<int>(rng() % 8); m < n; ++m) {
                json::Object msg;
                msg["type"] = m % 2 ? "assistant" : "user";
                // The fourth message of a conversation is always the one word "pomme", so the
                // bodies have equal ranks among them, as the titles do.
                msg["content"] = m == 3 ? "pomme" : sentence(1 + static_cast<int>(rng() % 30));
                messages.push_back(json::Value(std::move(msg)));
            }
            conv["messages"] = std::move(messages);
            json::Value value(std::move(conv));
            // The same value goes to disk and into the index, so the two agree when the search is
            // given both the folder and the connection.
            ts::write_text(t.path / ("conv__" + id + ".json"), json::write(value));
            ASSERT_TRUE(index_conversation_doc(db, id, value));
        }
        // The sqlite3 program is another process and sees the rows only once they are committed.
        ASSERT_TRUE(db.execute_batch("COMMIT"));
    }

    // On an error the test is marked failed and a null value comes back.
    json::Value search(SearchRequest const& request)
    {
        auto out = search_with_drift_check(db, t.path, request);
        EXPECT_TRUE(out) << (out ? "" : out.error().message);
        return out ? *out : json::Value();
    }

    // The count and the ranked select of the request, run by sqlite3 with the request's filters.
    void expect_as_the_statements(SearchRequest const& request, std::string const& what)
    {
        // The match expression comes from the same function for both sides, so what is compared is
        // the ranking, the filters and the count, not how the words are parsed.
        auto expr = match_expression(request.query, request.substring);
        ASSERT_TRUE(expr);
        std::string filters;
        // The current conversation is left out only when it is named and not asked for:
        // `include_current` wins over `current_conv_id`.
        if (!request.include_current && request.current_conv_id)
            filters += " AND r.conv_id != " + sql_quoted(*request.current_conv_id);
        if (!request.include_archived)
            filters += " AND c.archived = 0";
        // A title is stored as a row with index -1 and messages count from 0, so the scope is a
        // plain test on `msg_idx`.
        if (request.scope == SearchScope::Title)
            filters += " AND r.msg_idx = -1";
        else if (request.scope == SearchScope::Body)
            filters += " AND r.msg_idx >= 0";
        // Both joins are inner ones: a match without its row in `fts_rows`, or without its
        // conversation in `fts_convs`, is neither counted nor listed.
        std::string const from = " FROM messages_fts JOIN fts_rows r ON r.rowid = messages_fts.rowid JOIN fts_convs c "
                                 "ON c.conv_id = r.conv_id WHERE messages_fts MATCH "
            + sql_quoted(*expr) + filters;
        // The expected limit stays between 1 and 50: a request for 0 gives 1 hit, 10 gives 10 and
        // 80 would give 50.
        auto limit = request.max_results == 0 ? 1 : std::min<uint64_t>(request.max_results, 50);
        // The count has no limit, so `totalHits` must cover all matches even when only ten are
        // returned.
        auto counted = sqlite3_rows(fts::index_path(t.path), "SELECT count(*) AS n" + from);
        auto ranked = sqlite3_rows(fts::index_path(t.path),
            "SELECT r.conv_id, r.msg_idx, c.title, snippet(messages_fts, 0, '', '', '…', 16) AS snip" + from
                + " ORDER BY rank LIMIT " + std::to_string(limit));
        ASSERT_EQ(counted.size(), 1u) << what;

        auto out = search(request);
        EXPECT_EQ(out.find("totalHits")->as_uint(), counted[0].find("n")->as_uint()) << what;
        auto const& results = out.find("results")->as_array();
        // Stops here when the sizes differ, since the loop below uses one index for both lists.
        ASSERT_EQ(results.size(), ranked.size()) << what;
        for (size_t i = 0; i < ranked.size(); ++i) {
            auto const& hit = results[i];
            auto const& row = ranked[i];
            auto msg_idx = integer(row.find("msg_idx"));
            std::string at = what + ", hit " + std::to_string(i) + ": " + json::write(hit) + " vs " + json::write(row);
            EXPECT_EQ(hit.find("convId")->as_string(), row.find("conv_id")->as_string()) << at;
            // A hit on a title has no `msgIdx` in the answer where the statement gives -1, so an
            // absent key is read as -1.
            EXPECT_EQ(hit.find("msgIdx") ? integer(hit.find("msgIdx")) : -1, msg_idx) << at;
            EXPECT_EQ(hit.find("snippet")->as_string(), row.find("snip")->as_string()) << at;
            EXPECT_EQ(hit.find("title")->as_string(), row.find("title")->as_string()) << at;
        }
    }

    static SearchRequest words(std::string q, uint64_t max = 10)
    {
        SearchRequest r;
        r.query = std::move(q);
        r.max_results = max;
        return r;
    }

    TempDir t;
    Connection db;
};

} // namespace

TEST_F(SearchRanking, EveryKindOfRequestAnswersAsTheCountAndTheRankedSelect)
{
    // Takes the request by value, so a change made for one case cannot reach another.
    auto with = [](SearchRequest r, auto&& change) {
        change(r);
        return r;
    };
    struct Case {
        std::string what;
        SearchRequest request;
    };
    std::vector<Case> cases = {
        { "a common prefix", words("pomme") },
        { "a common prefix, 50 hits", words("pomme", 50) },
        { "no result asked for", words("pomme", 0) },
        { "two words", words("pomme sucre", 50) },
        { "a word of few rows", words("cerise jardin", 50) },
        { "a phrase", with(words("pomme rouge", 50), [](auto& r) { r.substring = true; }) },
        { "archived included", with(words("pomme", 50), [](auto& r) { r.include_archived = true; }) },
        { "current left out", with(words("poire", 50), [](auto& r) { r.current_conv_id = "c2"; }) },
        { "current kept", with(words("poire", 50), [](auto& r) {
             // With `include_current` set, naming c2 must change nothing. The case before it names
             // the same conversation and must lose its hits.
             r.current_conv_id = "c2";
             r.include_current = true;
         }) },
        { "titles", with(words("pomme", 50), [](auto& r) { r.scope = SearchScope::Title; }) },
        { "bodies", with(words("pomme", 50), [](auto& r) {
             // Two filters at once: only message rows, and none from c4.
             r.scope = SearchScope::Body;
             r.current_conv_id = "c4";
         }) },
        { "nothing found", words("absent") },
    };
    for (auto const& c : cases)
        expect_as_the_statements(c.request, c.what);
}

TEST_F(SearchRanking, ManyArchivedRowsAreFilteredByTheJoinAlike)
{
    // The index has 43 archived conversations, so a cap of 3 is passed at once. The answers must
    // stay those of the statements.
    set_rank_pass_exclusion_cap_for_tests(3);
    expect_as_the_statements(words("pomme", 50), "archived past the cap");
    expect_as_the_statements(
        [] {
            auto r = words("pomme", 50);
            r.current_conv_id = "c1";
            return r;
        }(),
        "archived past the cap, current left out");
    // The cap is set by a free function and not on the fixture, so it is set again before other
    // tests run. A fatal assertion in the helper returns from the helper only, so this line is
    // still reached.
    set_rank_pass_exclusion_cap_for_tests(0);
}

TEST_F(SearchRanking, AMatchWithoutItsRowsIsLeftOutAsTheJoinLeavesIt)
{
    // An index out of step with itself: the best match has lost its row.
    auto best = sqlite3_rows(fts::index_path(t.path),
        "SELECT r.rowid AS id FROM messages_fts JOIN fts_rows r ON r.rowid = messages_fts.rowid JOIN fts_convs c ON "
        "c.conv_id = r.conv_id WHERE messages_fts MATCH '\"pomme\"*' AND c.archived = 0 ORDER BY rank LIMIT 1");
    ASSERT_EQ(best.size(), 1u);
    // Only the row in `fts_rows` goes; the full-text entry stays and still matches. Because it was
    // the best match, a search that kept it would show it among the ten hits and count one too
    // many.
    ASSERT_TRUE(db.execute("DELETE FROM fts_rows WHERE rowid = ?1", { integer(best[0].find("id")) }));
    expect_as_the_statements(words("pomme"), "a match without its row");
}

TEST(RankPassOrder, AnIdfLearntAtTheEndThatMakesTwoRowsEqualAsksForThePassAgain)
{
    // Two parts one step apart that the IDF rounds to one rank: FTS5 would put the lower row id
    // first, which a pass that kept the higher part cannot tell.
    int64_t const rows = 18;
    double const idf = bm25_idf(rows, 2);
    // Ranks are negative and the lowest is the best, so a larger part ranks higher. A result is
    // compared with this formula exactly below, so the operations and their order matter to the
    // last bit.
    auto rank = [&](double part) { return -1.0 * (0.0 + idf * part); };
    double part = 0.6;
    // Steps up from 0.6 one representable double at a time until a part and its lower neighbour
    // multiply to the same rank.
    while (rank(part) != rank(std::nextafter(part, 0.0)))
        part = std::nextafter(part, 1.0);
    double const lower = std::nextafter(part, 0.0);

    // Offers row 1 and then row 2 to a pass that keeps one hit. The parts are offered without the
    // IDF, negated like ranks; the IDF used above is worked out for the same 18 rows and two
    // matches.
    auto pass_of = [&](double first, double second) {
        RankPass pass(1, {}, true);
        pass.bm25_data().emplace();
        pass.bm25_data()->rows = rows;
        EXPECT_FALSE(pass.is_excluded(1));
        pass.offer(1, -first);
        EXPECT_FALSE(pass.is_excluded(2));
        pass.offer(2, -second);
        return pass.best();
    };
    // Row 2 has the larger part and pushes row 1 out, yet the final ranks tie and row 1 should
    // have won. An empty result is how the pass says that it cannot answer.
    EXPECT_FALSE(pass_of(lower, part)) << "row 2 was kept by its part; the ranks are equal";
    // The twin: parts that stay apart once multiplied keep the better one.
    auto apart = pass_of(0.5, 0.7);
    ASSERT_TRUE(apart);
    ASSERT_EQ(apart->size(), 1u);
    // 0.7 beats 0.5 before and after the multiplication, so the choice made during the pass still
    // holds and no second one is needed.
    EXPECT_EQ((*apart)[0].rowid, 2);
    EXPECT_EQ((*apart)[0].rank, rank(0.7));
    // Equal parts are equal ranks: the first row stays, as FTS5 orders them.
    auto equal = pass_of(0.7, 0.7);
    ASSERT_TRUE(equal);
    // Here the tie is already visible while the rows are offered, so the pass keeps row 1 itself
    // and can answer.
    EXPECT_EQ((*equal)[0].rowid, 1);
}
