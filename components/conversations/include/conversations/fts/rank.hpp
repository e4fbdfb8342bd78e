#pragma once
// The search's ranked pass: FTS5's own bm25 order, worked out while the matches are counted, so
// that a common word costs one pass over its matches instead of a count, a bm25 lookup of every
// match's size and a sort of them all.
#include <conversations/fts/connection.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zv::conversations::fts {

// The auxiliary function of the pass, called as
//   zv_rank_pass(messages_fts, <the row's messages_fts_docsize.sz>, <a RankPass bound as a pointer>)
// It counts the row unless the pass excludes it, and answers 1 when the row is among the best so
// far (so that its snippet is worth making), 0 otherwise.
inline constexpr char const* k_rank_pass_function = "zv_rank_pass";
inline constexpr char const* k_rank_pass_pointer_type = "zv_rank_pass";

// Registers the function on a connection; every index connection has it.
SqlResult<void> register_rank_pass(sqlite3* db);

class RankPass {
public:
    struct Hit {
        int64_t rowid { 0 };
        // bm25 as FTS5 computes it: the more negative, the better.
        double rank { 0 };
    };

    // `excluded`: row ids that are not counted nor ranked, in any order. `one_phrase_seen_whole`:
    // the expression is one phrase and every one of its matches reaches the function, so that
    // the phrase's match count (bm25's IDF) is known at the end of the pass without a query of
    // its own; the rows are then kept by the part of bm25 that the IDF multiplies.
    RankPass(size_t limit, std::vector<int64_t> excluded, bool one_phrase_seen_whole = false);

    bool is_excluded(int64_t rowid);
    // The rows that pass, counted, and the best of them kept: true when the row is among them now.
    bool offer(int64_t rowid, double key);

    int64_t counted() const { return m_counted; }
    // The kept rows, best first: rank, then row id, as FTS5's `ORDER BY rank` gives them. None
    // when the IDF, known only now, makes a row left out equal to the last one kept, which only
    // a pass with the IDF known beforehand can order.
    std::optional<std::vector<Hit>> best() const;

    // What bm25 needs of the whole index, worked out once per pass.
    struct Bm25Data {
        int64_t rows { 0 };
        double avgdl { 0 };
        // Empty until known when the pass counts the phrase itself.
        std::vector<double> idf;
        std::vector<double> freq;
    };
    std::optional<Bm25Data>& bm25_data() { return m_bm25; }
    bool counts_the_phrase() const { return m_one_phrase; }

private:
    void note_left_out(double key);

    size_t m_limit;
    std::vector<int64_t> m_excluded;
    size_t m_excluded_at { 0 };
    int64_t m_last_rowid { INT64_MIN };
    int64_t m_counted { 0 };
    int64_t m_seen { 0 };
    bool m_one_phrase { false };
    // A heap whose top is the worst kept row.
    std::vector<Hit> m_heap;
    // The two best distinct keys of rows left out.
    std::optional<double> m_left_out[2];
    std::optional<Bm25Data> m_bm25;
};

// bm25's IDF of a phrase that `hits` of `rows` rows match, as FTS5 works it out.
double bm25_idf(int64_t rows, int64_t hits);

} // namespace zv::conversations::fts
