#include <conversations/fts/rank.hpp>

#include <algorithm>
#include <cmath>
#include <sqlite3.h>

namespace zv::conversations::fts {

namespace {

    // Whether `a` comes before `b` in `ORDER BY rank`: FTS5 sorts its matches, met in row id
    // order, by rank and keeps that order among equals.
    bool better(RankPass::Hit const& a, RankPass::Hit const& b)
    {
        return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
    }

    // The row's size in tokens from its `sz` blob: one SQLite varint per column, summed, as
    // FTS5 reads it for bm25.
    int64_t tokens_of(sqlite3_value* sizes)
    {
        auto const* p = static_cast<unsigned char const*>(sqlite3_value_blob(sizes));
        int n = sqlite3_value_bytes(sizes);
        int64_t total = 0;
        int at = 0;
        while (p && at < n) {
            uint64_t v = 0;
            int i = 0;
            for (; i < 8 && at < n; ++i) {
                unsigned char byte = p[at++];
                v = (v << 7) | (byte & 0x7f);
                if (!(byte & 0x80))
                    break;
            }
            if (i == 8 && at < n)
                v = (v << 8) | p[at++];
            total += static_cast<int64_t>(static_cast<uint32_t>(v));
        }
        return total;
    }

    int count_row(Fts5ExtensionApi const*, Fts5Context*, void* counter)
    {
        ++*static_cast<int64_t*>(counter);
        return SQLITE_OK;
    }

    // What FTS5's bm25 works out on its first row: the average row size and each phrase's IDF.
    int bm25_data_of(Fts5ExtensionApi const* api, Fts5Context* fts, bool count_later, RankPass::Bm25Data& data)
    {
        sqlite3_int64 rows = 0;
        sqlite3_int64 tokens = 0;
        if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK)
            return rc;
        if (rows <= 0)
            rows = 1;
        if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK)
            return rc;
        if (tokens <= 0)
            tokens = 1;
        data.rows = rows;
        data.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
        int phrases = api->xPhraseCount(fts);
        data.freq.assign(static_cast<size_t>(phrases), 0);
        if (count_later)
            return SQLITE_OK;
        for (int i = 0; i < phrases; ++i) {
            sqlite3_int64 hits = 0;
            if (int rc = api->xQueryPhrase(fts, i, &hits, count_row); rc != SQLITE_OK)
                return rc;
            data.idf.push_back(bm25_idf(rows, hits));
        }
        return SQLITE_OK;
    }

    constexpr double k1 = 1.2;
    constexpr double b = 0.75;

    // One phrase's part of bm25, with FTS5's constants and operations in FTS5's order, so that
    // equal rows stay equal. (This file is built without contracting multiplications and additions.)
    double phrase_part(double freq, double D, double avgdl)
    {
        return (freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl));
    }

    double rank_of(std::vector<double> const& idf, std::vector<double> const& parts)
    {
        double score = 0.0;
        for (size_t i = 0; i < idf.size(); ++i)
            score += idf[i] * parts[i];
        return -1.0 * score;
    }

    // The key the row is kept by: its rank, or with the IDF still unknown, the one phrase's part
    // negated (the rank is that part times the IDF, negated).
    int key_of(Fts5ExtensionApi const* api, Fts5Context* fts, RankPass::Bm25Data& data, int64_t size, double& key)
    {
        std::fill(data.freq.begin(), data.freq.end(), 0.0);
        int instances = 0;
        if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK)
            return rc;
        for (int i = 0; i < instances; ++i) {
            int phrase = 0;
            int column = 0;
            int offset = 0;
            if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK)
                return rc;
            data.freq[static_cast<size_t>(phrase)] += 1.0;
        }
        double const D = static_cast<double>(size);
        for (auto& freq : data.freq)
            freq = phrase_part(freq, D, data.avgdl);
        key = data.idf.empty() ? -data.freq[0] : rank_of(data.idf, data.freq);
        return SQLITE_OK;
    }

    void rank_pass(Fts5ExtensionApi const* api, Fts5Context* fts, sqlite3_context* result, int argc, sqlite3_value** argv)
    {
        auto* pass = argc == 2 ? static_cast<RankPass*>(sqlite3_value_pointer(argv[1], k_rank_pass_pointer_type)) : nullptr;
        if (!pass) {
            sqlite3_result_error(result, "zv_rank_pass: wrong arguments", -1);
            return;
        }
        int64_t rowid = api->xRowid(fts);
        if (pass->is_excluded(rowid)) {
            sqlite3_result_int(result, 0);
            return;
        }
        auto& data = pass->bm25_data();
        if (!data) {
            data.emplace();
            if (int rc = bm25_data_of(api, fts, pass->counts_the_phrase(), *data); rc != SQLITE_OK) {
                sqlite3_result_error_code(result, rc);
                return;
            }
        }
        double key = 0;
        if (int rc = key_of(api, fts, *data, tokens_of(argv[0]), key); rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        sqlite3_result_int(result, pass->offer(rowid, key) ? 1 : 0);
    }

    fts5_api* fts5_of(sqlite3* db)
    {
        fts5_api* api = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
            return nullptr;
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        return api;
    }

} // namespace

SqlResult<void> register_rank_pass(sqlite3* db)
{
    auto* api = fts5_of(db);
    if (!api || api->iVersion < 2)
        return std::unexpected(SqlError { SQLITE_ERROR, "fts5 api unavailable" });
    if (int rc = api->xCreateFunction(api, k_rank_pass_function, nullptr, rank_pass, nullptr); rc != SQLITE_OK)
        return std::unexpected(SqlError { rc & 0xff, sqlite3_errstr(rc) });
    return {};
}

double bm25_idf(int64_t rows, int64_t hits)
{
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

RankPass::RankPass(size_t limit, std::vector<int64_t> excluded, bool one_phrase_seen_whole)
    : m_limit(std::max<size_t>(limit, 1))
    , m_excluded(std::move(excluded))
    , m_one_phrase(one_phrase_seen_whole)
{
    std::sort(m_excluded.begin(), m_excluded.end());
    m_heap.reserve(m_limit + 1);
}

bool RankPass::is_excluded(int64_t rowid)
{
    ++m_seen;
    // Matches come in row id order: the position only moves on, unless told otherwise.
    if (rowid < m_last_rowid)
        m_excluded_at = static_cast<size_t>(std::lower_bound(m_excluded.begin(), m_excluded.end(), rowid) - m_excluded.begin());
    m_last_rowid = rowid;
    while (m_excluded_at < m_excluded.size() && m_excluded[m_excluded_at] < rowid)
        ++m_excluded_at;
    return m_excluded_at < m_excluded.size() && m_excluded[m_excluded_at] == rowid;
}

void RankPass::note_left_out(double key)
{
    auto& [first, second] = m_left_out;
    if (!first || key < *first) {
        if (first && (!second || *first < *second))
            second = first;
        first = key;
    } else if (key != *first && (!second || key < *second)) {
        second = key;
    }
}

bool RankPass::offer(int64_t rowid, double key)
{
    ++m_counted;
    Hit hit { rowid, key };
    if (m_heap.size() == m_limit) {
        if (!better(hit, m_heap.front())) {
            note_left_out(key);
            return false;
        }
        std::pop_heap(m_heap.begin(), m_heap.end(), better);
        note_left_out(m_heap.back().rank);
        m_heap.pop_back();
    }
    m_heap.push_back(hit);
    std::push_heap(m_heap.begin(), m_heap.end(), better);
    return true;
}

std::optional<std::vector<RankPass::Hit>> RankPass::best() const
{
    auto out = m_heap;
    if (m_one_phrase && m_bm25 && !out.empty()) {
        // The phrase matched every row the pass met, excluded ones included.
        std::vector<double> idf { bm25_idf(m_bm25->rows, m_seen) };
        auto rank = [&](double key) { return rank_of(idf, std::vector<double> { -key }); };
        // Rows kept by a part that the IDF rounds to the rank of the last one kept could come
        // before it by their row id.
        double last = std::max_element(out.begin(), out.end(), [](Hit const& a, Hit const& b) { return a.rank < b.rank; })->rank;
        for (auto const& left : m_left_out) {
            if (left && *left > last && rank(*left) == rank(last))
                return std::nullopt;
        }
        for (auto& hit : out)
            hit.rank = rank(hit.rank);
    }
    std::sort(out.begin(), out.end(), better);
    return out;
}

} // namespace zv::conversations::fts
