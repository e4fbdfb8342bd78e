#pragma once
// `search_files_grep`: a regular expression line by line below a folder (or in one file),
// confined to the open project and the heavy-tool-results folder, within a time budget.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct SearchFilesArgs {
    std::string project_path;
    std::optional<std::string> jail_path;
    std::optional<std::string> heavy_tool_results_path;
    std::optional<std::string> pattern;
    std::optional<std::string> glob;
    std::optional<uint64_t> max_results;
    std::optional<uint64_t> max_file_bytes;
    std::optional<bool> case_sensitive;
    std::optional<uint64_t> context_chars;
};

struct SearchHit {
    std::string path;
    uint64_t line { 0 };
    std::string content;
};

struct SearchFilesResult {
    std::vector<SearchHit> hits;
    uint64_t total_matches { 0 };
    bool truncated { false };
    bool timed_out { false };
};

std::expected<std::filesystem::path, std::string> resolve_search_root(SearchFilesArgs const& args);
bool keep_search_entry(std::string_view name);

// KE_SEARCH_TIMEOUT_MS: decimal digits with an optional "+", else 5000.
uint64_t search_timeout_ms();

std::expected<SearchFilesResult, std::string> grep_files(SearchFilesArgs const& args);

std::string serialize_search_hit(SearchHit const& hit);
std::string serialize_search_files_result(SearchFilesResult const& result);

// Decimal units, one decimal place from MB on: "999 B", "12 KB", "10.0 MB", "1.5 GB".
std::string format_byte_size(uint64_t bytes);

} // namespace zv::tools
