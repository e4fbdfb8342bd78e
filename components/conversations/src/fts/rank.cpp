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
    int bm25_data_of(Fts5ExtensionApi const* api, Fts5Context* fts, RankPass::Bm25Data& data)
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
        data.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
        int phrases = api->xPhraseCount(fts);
        data.idf.assign(static_cast<size_t>(phrases), 0);
        data.freq.assign(static_cast<size_t>(phrases), 0);
        for (int i = 0; i < phrases; ++i) {
            sqlite3_int64 hits = 0;
            if (int rc = api->xQueryPhrase(fts, i, &hits, count_row); rc != SQLITE_OK)
                return rc;
            double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
            data.idf[static_cast<size_t>(i)] = idf <= 0.0 ? 1e-6 : idf;
        }
        return SQLITE_OK;
    }

    // bm25 with FTS5's constants and operations in FTS5's order, so that equal rows stay equal.
    // (This file is built without contracting multiplications and additions.)
    int bm25_of(Fts5ExtensionApi const* api, Fts5Context* fts, RankPass::Bm25Data& data, int64_t size, double& rank)
    {
        constexpr double k1 = 1.2;
        constexpr double b = 0.75;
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
        double score = 0.0;
        for (size_t i = 0; i < data.idf.size(); ++i)
            score += data.idf[i] * ((data.freq[i] * (k1 + 1.0)) / (data.freq[i] + k1 * (1 - b + b * D / data.avgdl)));
        rank = -1.0 * score;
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
            if (int rc = bm25_data_of(api, fts, *data); rc != SQLITE_OK) {
                sqlite3_result_error_code(result, rc);
                return;
            }
        }
        double rank = 0;
        if (int rc = bm25_of(api, fts, *data, tokens_of(argv[0]), rank); rc != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        sqlite3_result_int(result, pass->offer(RankPass::Hit { rowid, rank }) ? 1 : 0);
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

RankPass::RankPass(size_t limit, std::vector<int64_t> excluded)
    : m_limit(std::max<size_t>(limit, 1))
    , m_excluded(std::move(excluded))
{
    std::sort(m_excluded.begin(), m_excluded.end());
    m_heap.reserve(m_limit + 1);
}

bool RankPass::is_excluded(int64_t rowid)
{
    // Matches come in row id order: the position only moves on, unless told otherwise.
    if (rowid < m_last_rowid)
        m_excluded_at = static_cast<size_t>(std::lower_bound(m_excluded.begin(), m_excluded.end(), rowid) - m_excluded.begin());
    m_last_rowid = rowid;
    while (m_excluded_at < m_excluded.size() && m_excluded[m_excluded_at] < rowid)
        ++m_excluded_at;
    return m_excluded_at < m_excluded.size() && m_excluded[m_excluded_at] == rowid;
}

bool RankPass::offer(Hit hit)
{
    ++m_counted;
    if (m_heap.size() == m_limit) {
        if (!better(hit, m_heap.front()))
            return false;
        std::pop_heap(m_heap.begin(), m_heap.end(), better);
        m_heap.pop_back();
    }
    m_heap.push_back(hit);
    std::push_heap(m_heap.begin(), m_heap.end(), better);
    return true;
}

std::vector<RankPass::Hit> RankPass::best() const
{
    auto out = m_heap;
    std::sort(out.begin(), out.end(), better);
    return out;
}

} // namespace zv::conversations::fts
