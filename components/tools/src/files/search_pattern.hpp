#pragma once
// The regular expression of content search, with Unicode meanings for "\w", "\d", "\s" and
// their negations, and Unicode word boundaries for "\b" and "\B" (the engine's own are ASCII).
#include "literal_filter.hpp"

#include <expected>
#include <memory>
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
    // The error is the engine's text.
    static std::expected<SearchPattern, std::string> compile(std::string const& pattern, bool case_sensitive);

    // The leftmost match in `line` as [start, end) byte offsets; false when there is none.
    bool find_in_line(std::string_view line, size_t& start, size_t& end) const;

    // An expression over a whole text whose matches lie on every line `find_in_line` would
    // match (and maybe more); null when the pattern has none.
    re2::RE2 const* line_finder() const { return m_jump.get(); }

    // The plain runs every match holds, for scanning ahead of the engine.
    SearchLiterals const& literals() const { return m_literals; }

    // The rewritten expression, with Unicode classes in place of the ASCII escapes; for tests.
    std::string const& rewritten() const { return m_rewritten; }

private:
    bool boundaries_hold(std::string_view line, std::vector<re2::StringPiece> const& groups) const;

    std::string m_rewritten;
    std::shared_ptr<re2::RE2 const> m_exact; // boundaries as the engine reads them, right on ASCII lines
    std::shared_ptr<re2::RE2 const> m_relaxed; // boundaries as empty groups, tested afterwards
    std::shared_ptr<re2::RE2 const> m_jump;
    SearchLiterals m_literals;
    std::vector<int> m_boundary_groups; // group index, negative for "\B"
    int m_groups { 0 };
};

// Whether the character starting at `at` (or ending just before it, with `before`) is a Unicode
// word character; false at the text's ends.
bool word_char_at(std::string_view text, size_t at, bool before);

} // namespace zv::tools
