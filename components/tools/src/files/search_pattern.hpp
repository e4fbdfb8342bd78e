#pragma once
// The regular expression of content search, with Unicode meanings for "\w", "\d", "\s" and
// their negations, and Unicode word boundaries for "\b" and "\B" (the engine's own are ASCII).
#include "literal_filter.hpp"

#include <expected>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
class StringPiece;
}

namespace zv::tools {

class SearchPattern {
public:
    // The pattern is read in rg's dialect; the error names the cause in French, then the engine's text.
    static std::expected<SearchPattern, std::string> compile(std::string const& pattern, bool case_sensitive);

    // The leftmost match in `line` as [start, end) byte offsets; false when there is none.
    bool find_in_line(std::string_view line, size_t& start, size_t& end) const;

    // An expression over a whole text whose matches lie on every line `find_in_line` would
    // match (and maybe more); null when the pattern has none.
    re2::RE2 const* line_finder() const { return m_jump.get(); }

    // Whether every match holds a character outside ASCII (the pattern is one such class,
    // repeated at least once: "\p{Greek}+"), so that ASCII text needs no engine.
    bool needs_non_ascii() const { return m_needs_non_ascii; }

    // The plain runs every match holds, for scanning ahead of the engine.
    SearchLiterals const& literals() const { return m_literals; }

    // The rewritten expression, with Unicode classes in place of the ASCII escapes; for tests.
    std::string const& rewritten() const { return m_rewritten; }

private:
    // The boundaries (as bits, in pattern order) that the match in `groups` breaks.
    uint32_t failed_boundaries(std::string_view line, std::vector<re2::StringPiece> const& groups) const;
    // The relaxed expression with the boundaries of `ruled_out` made impossible.
    re2::RE2 const* without_boundaries(uint32_t ruled_out) const;

    struct Variants {
        std::mutex mutex;
        std::map<uint32_t, std::shared_ptr<re2::RE2 const>> by_mask;
    };

    std::string m_rewritten;
    std::shared_ptr<re2::RE2 const> m_exact; // boundaries as the engine reads them, right on ASCII lines
    std::shared_ptr<re2::RE2 const> m_relaxed; // boundaries as empty groups, tested afterwards
    std::shared_ptr<re2::RE2 const> m_jump;
    SearchLiterals m_literals;
    std::string m_relaxed_text;
    std::vector<size_t> m_boundary_offsets;
    bool m_options_case_sensitive { false };
    bool m_needs_non_ascii { false };
    std::shared_ptr<Variants> m_variants; // shared by the copies of one compiled pattern
    std::vector<int> m_boundary_groups; // group index, negative for "\B"
    int m_groups { 0 };
};

// Whether the character starting at `at` (or ending just before it, with `before`) is a Unicode
// word character; false at the text's ends.
bool word_char_at(std::string_view text, size_t at, bool before);

} // namespace zv::tools
