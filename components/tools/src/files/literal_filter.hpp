#pragma once
// Runs of plain ASCII characters that every match of a search expression holds, found by a
// byte scan: lines without one are never handed to the expression engine, and a pattern that
// is nothing but such a run needs no engine at all.
#include <array>
#include <cstddef>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

namespace zv::tools {

class LiteralRun {
public:
    // `run` is printable ASCII; with `fold`, letters match in either case.
    LiteralRun(std::string_view run, bool fold);

    // The first place at or after `from` where the run occurs, or npos.
    size_t find(std::string_view text, size_t from) const;

    size_t size() const { return m_run.size(); }
    std::string_view text() const { return m_run; }
    bool folds() const { return m_fold; }

private:
    bool equal_at(char const* at) const;
    // Where the run starts, else the first of the last places (fewer than 32) the scan leaves
    // to the caller.
    char const* scan_lanes(char const* p, char const* last) const;

    std::string m_run; // letters in lower case when folding
    bool m_fold { false };
    size_t m_rare { 0 }; // indices of the run's two rarest bytes, scanned for first
    size_t m_second { 0 };
};

struct SearchLiterals {
    // The pattern itself when it is one plain run: each occurrence is then a match.
    std::optional<LiteralRun> whole;
    // A run held by every match, with no letter that a character outside ASCII folds onto, so
    // that it stays exact on any text.
    std::optional<LiteralRun> required;

    // Runs of which every match holds one: one per branch of a pattern that is an alternation
    // of branches that each hold a run ("ÉCOLE|Université" gives "cole" and "univer").
    std::vector<LiteralRun> any_of;
    // For a pattern anchored at the start of the line, the bytes a matching line can begin
    // with; none when any byte can.
    std::optional<std::array<bool, 256>> line_start;
    // The same bytes as a few ranges, for a scan over the line feeds; empty when they are many.
    std::vector<std::pair<unsigned char, unsigned char>> line_start_ranges;

    // Whether `whole` can stand for the expression on this text: not when folding lets a
    // character outside ASCII (the Kelvin sign, the long s) match one of its letters.
    // `ascii` says the text is known to be ASCII.
    bool whole_exact_in(std::string_view text, bool ascii = false) const;
};

// What one pass over a piece of a file tells: where its first NUL byte is (npos for none), and
// whether every byte before it is ASCII.
struct PieceBytes {
    size_t first_nul;
    bool ascii;
};
PieceBytes scan_piece(std::string_view piece);

// How many line feeds the text holds, 32 bytes at a time.
uint64_t count_newlines(std::string_view text);

// The place just after the first line feed at or after `from` that a byte within one of
// `ranges` follows, or npos: the lines that can match, found 32 bytes at a time.
size_t next_line_start(
    std::string_view text, size_t from, std::vector<std::pair<unsigned char, unsigned char>> const& ranges);

// From the pattern as written; every part is left empty where it is not certain.
SearchLiterals search_literals(std::string_view pattern, bool case_sensitive);

} // namespace zv::tools
