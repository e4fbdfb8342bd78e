#pragma once
// Full-text search over the index, with a time guard.
#include <conversations/fts/connection.hpp>

#include <core/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::conversations::fts {

enum class SearchScope {
    All,
    Title,
    Body,
};

struct SearchRequest {
    std::string query;
    bool substring { false };
    SearchScope scope { SearchScope::All };
    uint64_t max_results { 10 };
    bool include_current { false };
    bool include_archived { false };
    std::optional<std::string> current_conv_id;
};

bool has_alphanumeric(std::string_view text);
// The FTS5 match expression for the user's text; none when nothing searchable remains.
std::optional<std::string> match_expression(std::string_view query, bool substring);
json::Value empty_search_result(int64_t total_conversations);
SqlResult<bool> conversation_indexed(Connection& db, std::string const& conv_id);
SqlResult<json::Value> run_search_query(Connection& db, SearchRequest const& request, int64_t total);
SqlResult<json::Value> search_fts(Connection& db, SearchRequest const& request);

// Test seam: runs on the search's connection right after its guard started.
void set_search_test_hook(std::function<void(Connection&)> hook);
// How long the guard lets a search run (2000 ms; tests may shorten it).
void set_search_budget_ms_for_tests(uint64_t ms);
// How many rows of archived conversations the ranked pass leaves out by row id before it joins
// the conversations instead (0: the product's own bound).
void set_rank_pass_exclusion_cap_for_tests(size_t rows);

} // namespace zv::conversations::fts
