#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include "glob.hpp"
#include "relative_path.hpp"
#include "search_pattern.hpp"
#include "walker.hpp"
#include "wide_text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <core/text.hpp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/path_text.hpp>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <re2/re2.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    constexpr uint64_t k_max_results = 50;
    constexpr uint64_t k_default_file_bytes = 10'000'000;
    constexpr uint64_t k_hard_file_bytes = 100'000'000;
    constexpr uint64_t k_max_context = 100;
    constexpr uint64_t k_default_timeout_ms = 5000;
    constexpr size_t k_max_listed_secrets = 50;

    std::optional<fs::path> canonical_with_error(std::string const& text, std::string& error)
    {
        std::error_code ec;
        auto result = fs::canonical(fs::path(text), ec);
        if (ec) {
            error = ec.message();
            return std::nullopt;
        }
        return result;
    }

    bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

    // Whether the text holds at most `limit` characters; stops counting past it.
    bool at_most_chars(std::string_view text, uint64_t limit)
    {
        if (text.size() <= limit)
            return true;
        uint64_t n = 0;
        for (char c : text)
            if (!is_utf8_continuation(c) && ++n > limit)
                return false;
        return true;
    }

    // Whole lines of a file's text, from `begin` to the end of `held`, with the text before them
    // that is still at hand for snippets. `offset` is where `held` starts in the file's text.
    struct HeldText {
        std::string_view held;
        size_t begin { 0 };
        uint64_t offset { 0 };
        bool at_end { false }; // `held` runs to the end of the file's text
        bool ascii { false }; // every byte read so far is ASCII
    };

    // The window of `context` characters on each side of the match [start, end) of the file's
    // text, with an ellipsis where the text goes on; the whole text when it is that short. It
    // steps only over the context itself, so a file's hits cost one pass over it in all. None
    // when the answer depends on text that is not held.
    std::optional<std::string> snippet(HeldText const& text, size_t start, size_t end, uint64_t context)
    {
        auto held = text.held;
        bool whole = text.offset == 0 && text.at_end;
        end = std::min(end, held.size());
        start = std::min(start, end);
        if (at_most_chars(held, (end - start) + 2 * context)) {
            if (!whole)
                return std::nullopt;
            return std::string(held);
        }
        size_t from = start;
        for (uint64_t k = 0; k < context && from > 0; ++k) {
            --from;
            while (from > 0 && is_utf8_continuation(held[from]))
                --from;
        }
        if (from == 0 && text.offset > 0)
            return std::nullopt;
        size_t to = end;
        for (uint64_t k = 0; k < context && to < held.size(); ++k) {
            ++to;
            while (to < held.size() && is_utf8_continuation(held[to]))
                ++to;
        }
        if (to == held.size() && !text.at_end)
            return std::nullopt;
        std::string out;
        out.reserve(to - from + 6);
        if (from > 0)
            out += "\u2026";
        out.append(held.substr(from, to - from));
        if (to < held.size())
            out += "\u2026";
        return out;
    }

    // What reading a file gave: all its text, or the text before a binary piece, or nothing.
    enum class ReadOutcome { text, stopped_as_binary, failed };

    // Where rg's reads of a file's text end, so that a search stopped by a NUL byte keeps the
    // lines rg keeps: rg fills a 64 KiB line buffer (its first read takes only 3 bytes, to look
    // for a byte order mark), a fill ends with the first read that brings a line feed, a buffer
    // full of one line grows threefold, and the fill whose bytes hold the NUL is not searched.
    class RipgrepFills {
    public:
        // The text's next bytes, in order.
        void feed(std::string_view bytes)
        {
            while (!bytes.empty()) {
                auto take = static_cast<size_t>(std::min<uint64_t>(m_read_end - m_at, bytes.size()));
                if (auto* nl = static_cast<char const*>(::memrchr(bytes.data(), '\n', take)))
                    m_read_lines_end = m_at + static_cast<uint64_t>(nl - bytes.data()) + 1;
                m_at += take;
                bytes.remove_prefix(take);
                if (m_at == m_read_end)
                    next_read();
            }
        }

        // The text offset before which rg has searched every line when the next byte is a NUL.
        uint64_t searched_before() const { return m_searched; }

    private:
        static constexpr uint64_t k_capacity = 64 * 1024;

        void next_read()
        {
            if (m_read_lines_end > m_read_start)
                m_searched = m_read_lines_end; // the fill ends; the partial line rolls to the front
            m_read_start = m_at;
            if (m_at - m_searched >= m_capacity)
                m_capacity *= 3;
            m_read_end = m_searched + m_capacity;
        }

        uint64_t m_capacity { k_capacity };
        uint64_t m_at { 0 };
        uint64_t m_read_start { 0 };
        uint64_t m_read_end { 3 };
        uint64_t m_read_lines_end { 0 };
        uint64_t m_searched { 0 };
    };

    // A file's text read in pieces into a buffer kept from file to file: each piece is searched
    // while it is still in the cache, and the buffer grows with the longest line, never with the
    // file, as fresh pages for a whole file cost more than searching it. Each piece lands on a
    // page boundary, as the page cache's pages do: the kernel copies a misaligned piece at
    // less than half the speed, and that copy is most of a search's time on small files.
    class PieceReader {
    public:
        // Hands `on_lines` the file's whole lines as each piece arrives, as rg reads a file in a
        // walk: a NUL byte makes the file binary and the search stops there, keeping the lines
        // rg searched before its read of the NUL (rg shows their hits with a warning). Reads at
        // most `limit` bytes. With `keep_all`, nothing read is let go, so that `text()` is the
        // whole text in the end.
        template<typename OnLines>
        ReadOutcome read(int fd, uint64_t limit, bool keep_all, OnLines&& on_lines)
        {
            m_lead = 0;
            m_used = 0;
            m_text_end = 0;
            size_t begin = 0;
            uint64_t offset = 0;
            uint64_t file_at = 0;
            bool decoded = false; // reading `m_decoded` in place of the file
            bool ascii = true;
            RipgrepFills fills;
            while (true) {
                reserve(m_lead + m_used + k_piece);
                char* text = m_data.get() + m_lead;
                auto want = static_cast<size_t>(std::min<uint64_t>(k_piece, limit - file_at));
                ssize_t n = 0;
                if (decoded) {
                    std::memcpy(text + m_used, m_decoded.data() + file_at, want);
                    n = static_cast<ssize_t>(want);
                } else if (want) {
                    n = ::pread(fd, text + m_used, want, static_cast<off_t>(file_at));
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return ReadOutcome::failed;
                char* fresh = text + m_used;
                auto got = static_cast<size_t>(n);
                // A UTF-16 or UTF-32 file with its byte order mark is searched as its UTF-8 text.
                if (file_at == 0 && !decoded) {
                    if (auto encoding = wide_encoding(std::string_view(fresh, got))) {
                        if (!decode_wide(fd, *encoding, limit, std::string_view(fresh, got)))
                            return ReadOutcome::failed;
                        decoded = true;
                        limit = m_decoded.size();
                        continue;
                    }
                }
                // One pass finds a NUL and tells whether the text is ASCII, which a folded run needs.
                auto bytes = scan_piece(std::string_view(fresh, got));
                ascii = ascii && bytes.ascii;
                bool last = got == 0 || file_at + got == limit;
                // A UTF-8 byte order mark is not part of the first line.
                size_t bom = 0;
                if (file_at == 0 && std::string_view(fresh, got).starts_with(k_bom)) {
                    bom = k_bom.size();
                    std::memmove(fresh, fresh + bom, got - bom);
                    got -= bom;
                }
                if (bytes.first_nul != std::string_view::npos) {
                    m_nul_offset = file_at + bytes.first_nul;
                    size_t before = bytes.first_nul - bom;
                    fills.feed(std::string_view(fresh, before));
                    m_used += before;
                    stop_before(fills.searched_before(), begin, offset, ascii, on_lines);
                    return ReadOutcome::stopped_as_binary;
                }
                fills.feed(std::string_view(fresh, got));
                file_at += static_cast<uint64_t>(n);
                m_used += got;
                size_t lines_end = m_used;
                if (!last) {
                    auto* newline = static_cast<char*>(::memrchr(fresh, '\n', got));
                    if (!newline)
                        continue; // a line longer than the piece: read on
                    lines_end = static_cast<size_t>(newline - text) + 1;
                }
                if (lines_end > begin)
                    on_lines(HeldText { { text, lines_end }, begin, offset, last, ascii });
                m_text_end = lines_end;
                if (last)
                    return ReadOutcome::text;
                // The cut line moves to the front, after a little of the text before it, placed
                // so that the next piece starts a page.
                size_t keep_from = keep_all ? 0 : lines_end - std::min(lines_end, k_kept_before);
                if (keep_from > 0) {
                    size_t kept = m_used - keep_from;
                    size_t lead = (k_page - kept % k_page) % k_page;
                    std::memmove(m_data.get() + lead, text + keep_from, kept);
                    m_lead = lead;
                    m_used = kept;
                    m_text_end -= keep_from;
                    offset += keep_from;
                }
                begin = lines_end - keep_from;
            }
        }

        // Hands over the lines held that end before the text offset `searched`, the held text
        // running up to the NUL; they are the last of the text.
        template<typename OnLines>
        void stop_before(uint64_t searched, size_t begin, uint64_t offset, bool ascii, OnLines& on_lines)
        {
            size_t lines_end = searched > offset ? static_cast<size_t>(std::min<uint64_t>(searched - offset, m_used)) : 0;
            if (lines_end > begin)
                on_lines(HeldText { { m_data.get() + m_lead, lines_end }, begin, offset, true, ascii });
            m_text_end = std::max(m_text_end, lines_end);
        }

        // Where the first NUL byte sits in the file (in its UTF-8 text when it was transcoded),
        // after `stopped_as_binary`.
        uint64_t nul_offset() const { return m_nul_offset; }

        // The text held when reading ended: the whole text after a read with `keep_all`.
        std::string_view text() const { return { m_data.get() + m_lead, m_text_end }; }

    private:
        static constexpr size_t k_piece = 256 * 1024;
        static constexpr size_t k_page = 4096;
        // Enough for the context of a snippet at a piece's first line.
        static constexpr size_t k_kept_before = 4096;
        static constexpr std::string_view k_bom = "\xEF\xBB\xBF";

        struct Free {
            void operator()(char* p) const { std::free(p); }
        };

        // Reads the rest of the file after its first piece `head` and keeps its UTF-8 text in
        // `m_decoded`, the byte order mark left out.
        bool decode_wide(int fd, WideEncoding encoding, uint64_t limit, std::string_view head)
        {
            std::string raw(head);
            raw.resize(static_cast<size_t>(limit));
            size_t at = head.size();
            while (at < raw.size()) {
                auto n = ::pread(fd, raw.data() + at, raw.size() - at, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return false;
                if (n == 0)
                    break;
                at += static_cast<size_t>(n);
            }
            raw.resize(at);
            m_decoded = wide_to_utf8(raw, encoding);
            return true;
        }

        void reserve(size_t wanted)
        {
            if (wanted <= m_capacity)
                return;
            wanted = std::max({ wanted, m_capacity * 2, 2 * k_piece });
            void* raw = nullptr;
            if (::posix_memalign(&raw, k_page, wanted) != 0)
                throw std::bad_alloc();
            auto* bigger = static_cast<char*>(raw);
            if (m_lead + m_used > 0)
                std::memcpy(bigger, m_data.get(), m_lead + m_used);
            m_data.reset(bigger);
            m_capacity = wanted;
        }

        std::unique_ptr<char[], Free> m_data;
        size_t m_capacity { 0 };
        size_t m_lead { 0 }; // where the text starts in the buffer
        size_t m_used { 0 };
        size_t m_text_end { 0 };
        uint64_t m_nul_offset { 0 };
        std::string m_decoded;
    };

    // The matching lines of one file's text, handed over a few whole lines at a time: all of
    // them counted, the first ones kept with their snippets. How many to keep is asked at the
    // first matching line, as only files with hits need their place in the walk. A snippet
    // that reaches past the text held is cut from the whole text, asked of `whole_text`.
    template<typename HitsWanted, typename WholeText>
    class FileScan {
    public:
        FileScan(SearchPattern const& pattern, uint64_t context, HitsWanted hits_wanted, WholeText whole_text)
            : m_pattern(pattern)
            , m_context(context)
            , m_hits_wanted(std::move(hits_wanted))
            , m_whole_text(std::move(whole_text))
        {
        }

        // A plain run that every match holds skips, by a byte scan, the lines without it; a
        // pattern that is only that run needs no engine at all. Otherwise the multi-line
        // expression skips the lines that cannot match in one pass over the text; exact only
        // without carriage returns, so those lines go one by one.
        void run(HeldText const& text)
        {
            m_text = text;
            auto lines = text.held.substr(text.begin);
            auto const& literals = m_pattern.literals();
            Counted counted { 0, text.begin };
            if (text.ascii && m_pattern.needs_non_ascii())
                ; // no line of ASCII text can match
            else if (literals.whole_exact_in(lines, text.ascii))
                counted = run_candidates(*literals.whole, true);
            else if (literals.required)
                counted = run_candidates(*literals.required, false);
            else if (!literals.any_of.empty())
                counted = run_candidates_any(literals.any_of);
            else if (literals.line_start)
                counted = run_line_starts(literals);
            else if (!m_pattern.line_finder() || std::memchr(lines.data(), '\r', lines.size()))
                counted = run_line_by_line();
            else
                counted = run_skipping(*m_pattern.line_finder());
            // Lines past the last hit are counted only when more of the file follows.
            if (!text.at_end)
                m_lines_before += numbering() ? counted.lines + count_newlines(text.held.substr(counted.to)) : 0;
        }

        uint64_t lines() const { return m_lines; }
        std::vector<std::pair<uint64_t, std::string>>& hits() { return m_hits; }

    private:
        // The lines handed over that end before `to`.
        struct Counted {
            uint64_t lines { 0 };
            size_t to { 0 };
        };

        struct LineSpan {
            size_t start, end, next;
        };

        // The line holding the byte at `at` (at or after `pos`), its CR trimmed, with the lines
        // before it counted.
        LineSpan line_holding(std::string_view text, size_t pos, size_t at, Counted& counted) const
        {
            size_t line_start = pos;
            if (at > pos) {
                auto* nl = static_cast<char const*>(::memrchr(text.data() + pos, '\n', at - pos));
                if (nl)
                    line_start = static_cast<size_t>(nl - text.data()) + 1;
            }
            if (numbering())
                counted.lines += count_newlines(text.substr(counted.to, line_start - counted.to));
            auto* nl = static_cast<char const*>(std::memchr(text.data() + at, '\n', text.size() - at));
            size_t line_end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
            size_t piece_end = nl ? line_end + 1 : text.size();
            while (line_end > line_start && text[line_end - 1] == '\r')
                --line_end;
            return { line_start, line_end, piece_end };
        }

        Counted run_skipping(RE2 const& jump)
        {
            auto text = m_text.held;
            size_t pos = m_text.begin;
            Counted counted { 0, pos };
            while (pos < text.size()) {
                re2::StringPiece found;
                if (!jump.Match(text, pos, text.size(), RE2::UNANCHORED, &found, 1))
                    break;
                size_t at = static_cast<size_t>(found.data() - text.data());
                size_t line_start = pos;
                if (at > pos) {
                    auto nl = text.rfind('\n', at - 1);
                    if (nl != std::string_view::npos && nl >= pos)
                        line_start = nl + 1;
                }
                if (numbering())
                    counted.lines += count_newlines(text.substr(counted.to, line_start - counted.to));
                counted.to = line_start;
                if (line_start >= text.size())
                    break;
                auto nl
                    = static_cast<char const*>(std::memchr(text.data() + line_start, '\n', text.size() - line_start));
                size_t line_end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
                size_t piece_end = nl ? line_end + 1 : text.size();
                check_line(line_start, line_end, counted.lines + 1);
                counted.lines += 1;
                counted.to = piece_end;
                pos = piece_end;
            }
            return counted;
        }

        // Only the lines holding the run; with `is_match`, its first occurrence is the match.
        Counted run_candidates(LiteralRun const& run, bool is_match)
        {
            auto text = m_text.held;
            size_t pos = m_text.begin;
            Counted counted { 0, pos };
            while (pos < text.size()) {
                size_t at = run.find(text, pos);
                if (at == std::string_view::npos)
                    break;
                auto [line_start, line_end, piece_end] = line_holding(text, pos, at, counted);
                if (is_match)
                    add_match(at, at + run.size(), counted.lines + 1);
                else
                    check_line(line_start, line_end, counted.lines + 1);
                counted.lines += 1;
                counted.to = piece_end;
                pos = piece_end;
            }
            return counted;
        }

        // Only the lines holding one of the runs.
        Counted run_candidates_any(std::vector<LiteralRun> const& runs)
        {
            auto text = m_text.held;
            size_t pos = m_text.begin;
            Counted counted { 0, pos };
            // Each run's next place, found again only once the scan has passed it.
            std::vector<size_t> next(runs.size(), 0);
            std::vector<bool> known(runs.size(), false);
            while (pos < text.size()) {
                size_t at = std::string_view::npos;
                for (size_t k = 0; k < runs.size(); ++k) {
                    if (!known[k] || (next[k] != std::string_view::npos && next[k] < pos)) {
                        next[k] = runs[k].find(text, pos);
                        known[k] = true;
                    }
                    at = std::min(at, next[k]);
                }
                if (at == std::string_view::npos)
                    break;
                auto [line_start, line_end, piece_end] = line_holding(text, pos, at, counted);
                check_line(line_start, line_end, counted.lines + 1);
                counted.lines += 1;
                counted.to = piece_end;
                pos = piece_end;
            }
            return counted;
        }

        // Only the lines beginning with a byte a match can begin with, found by a scan over the
        // line feeds where those bytes are a few ranges, else by looking at each line's first byte.
        Counted run_line_starts(SearchLiterals const& literals)
        {
            auto text = m_text.held;
            auto const& first = *literals.line_start;
            auto const& ranges = literals.line_start_ranges;
            // The first line at or after the one starting at `pos` that may match, or npos.
            auto next = [&](size_t pos) -> size_t {
                if (first[static_cast<unsigned char>(text[pos])])
                    return pos;
                if (!ranges.empty())
                    return next_line_start(text, pos, ranges);
                for (auto* nl = static_cast<char const*>(std::memchr(text.data() + pos, '\n', text.size() - pos)); nl;
                     nl = static_cast<char const*>(std::memchr(nl + 1, '\n', text.size() - (nl + 1 - text.data())))) {
                    size_t at = static_cast<size_t>(nl - text.data()) + 1;
                    if (at < text.size() && first[static_cast<unsigned char>(text[at])])
                        return at;
                }
                return std::string_view::npos;
            };
            size_t pos = m_text.begin; // a line's start, with `line_no` lines before it
            uint64_t line_no = 0;
            while (pos < text.size()) {
                size_t start = next(pos);
                if (start == std::string_view::npos)
                    break;
                if (numbering())
                    line_no += count_newlines(text.substr(pos, start - pos));
                auto* nl = static_cast<char const*>(std::memchr(text.data() + start, '\n', text.size() - start));
                size_t piece_end = nl ? static_cast<size_t>(nl - text.data()) + 1 : text.size();
                ++line_no;
                size_t line_end = piece_end;
                while (line_end > start && (text[line_end - 1] == '\n' || text[line_end - 1] == '\r'))
                    --line_end;
                check_line(start, line_end, line_no);
                pos = piece_end;
            }
            // The lines after the last one tried: a last piece without a line feed is one too.
            if (pos < text.size() && numbering())
                line_no += count_newlines(text.substr(pos)) + (text.back() != '\n' ? 1 : 0);
            return { line_no, text.size() };
        }

        Counted run_line_by_line()
        {
            auto text = m_text.held;
            size_t pos = m_text.begin;
            uint64_t line_no = 0;
            while (pos < text.size()) {
                auto nl = text.find('\n', pos);
                size_t piece_end = nl == std::string_view::npos ? text.size() : nl + 1;
                size_t line_end = piece_end;
                while (line_end > pos && (text[line_end - 1] == '\n' || text[line_end - 1] == '\r'))
                    --line_end;
                ++line_no;
                check_line(pos, line_end, line_no);
                pos = piece_end;
            }
            return { line_no, text.size() };
        }

        // Whether line numbers still matter: until the first match says how many hits are
        // kept, and while fewer are. Past that the lines are only counted as matches.
        bool numbering() const { return m_lines == 0 || m_hits.size() < m_room; }

        // `line_no` counts from the first line handed over.
        void check_line(size_t begin, size_t end, uint64_t line_no)
        {
            size_t start = 0;
            size_t stop = 0;
            if (m_pattern.find_in_line(m_text.held.substr(begin, end - begin), start, stop))
                add_match(begin + start, begin + stop, line_no);
        }

        // A matching line: counted, and kept with its snippet while there is room.
        void add_match(size_t start, size_t stop, uint64_t line_no)
        {
            ++m_lines;
            if (m_lines == 1)
                m_room = m_hits_wanted();
            if (m_hits.size() < m_room) {
                auto shown = snippet(m_text, start, stop, m_context);
                if (!shown) {
                    auto whole = m_whole_text();
                    shown = snippet(
                        HeldText { whole, 0, 0, true }, m_text.offset + start, m_text.offset + stop, m_context);
                }
                if (!fs_permissions::is_valid_utf8(*shown))
                    shown = fs_permissions::utf8_lossy(*shown); // a file in another encoding, shown as rg shows it
                m_hits.emplace_back(m_lines_before + line_no, std::move(*shown));
            }
        }

        SearchPattern const& m_pattern;
        uint64_t m_context;
        HitsWanted m_hits_wanted;
        WholeText m_whole_text;
        HeldText m_text;
        uint64_t m_lines_before { 0 }; // lines of the text before the first one held
        uint64_t m_room { 0 };
        uint64_t m_lines { 0 };
        std::vector<std::pair<uint64_t, std::string>> m_hits;
    };

    // A file named in the answer's notes: left out for its size or as a secret, or stopped at
    // a NUL byte after hits (`at` is then the NUL's offset).
    struct SkippedFile {
        enum class Why { too_big, binary, secret };
        std::vector<uint32_t> place;
        std::string path;
        uint64_t at;
        Why why { Why::too_big };
    };

    // The first `max` hits in walk order, gathered from files searched out of order: a file's
    // hits go in at its place, and whatever falls behind the first `max` is dropped at once, so
    // memory stays bounded whatever the tree holds.
    class FirstHits {
    public:
        explicit FirstHits(uint64_t max)
            : m_max(max)
        {
        }

        // How many hits of the file at `place` could still be kept.
        uint64_t room_at(std::vector<uint32_t> const& place) const
        {
            std::lock_guard lock(m_mutex);
            if (m_kept < m_max || (!m_files.empty() && place < m_files.rbegin()->first))
                return m_max;
            return 0;
        }

        void add(std::vector<uint32_t> place, std::vector<SearchHit> hits)
        {
            if (hits.empty())
                return;
            std::lock_guard lock(m_mutex);
            m_kept += hits.size();
            m_files.emplace(std::move(place), std::move(hits));
            while (m_kept > m_max) {
                auto last = std::prev(m_files.end());
                uint64_t excess = m_kept - m_max;
                if (last->second.size() <= excess) {
                    m_kept -= last->second.size();
                    m_files.erase(last);
                } else {
                    last->second.resize(last->second.size() - excess);
                    m_kept = m_max;
                }
            }
        }

        void skipped(SkippedFile file)
        {
            std::lock_guard lock(m_mutex);
            m_skipped.push_back(std::move(file));
        }

        std::vector<SearchHit> take_hits()
        {
            std::vector<SearchHit> out;
            for (auto& [place, hits] : m_files)
                for (auto& hit : hits)
                    out.push_back(std::move(hit));
            return out;
        }

        std::vector<SkippedFile> take_skipped()
        {
            std::sort(
                m_skipped.begin(), m_skipped.end(), [](auto const& a, auto const& b) { return a.place < b.place; });
            return std::move(m_skipped);
        }

    private:
        uint64_t m_max;
        mutable std::mutex m_mutex;
        std::map<std::vector<uint32_t>, std::vector<SearchHit>> m_files;
        uint64_t m_kept { 0 };
        std::vector<SkippedFile> m_skipped;
    };

    // The deny-list's verdicts on the files of one folder, as it would give them on each
    // file's whole path. The walk visits a folder's entries one after the other on one thread,
    // so the folder is judged once; a file then adds only its own name, and the secret folders
    // whose last name it bears.
    class SecretFolderMemo {
    public:
        // Whether the file lies in a secret folder (listing's rule).
        bool in_secret_folder(std::string_view path, std::string_view name)
        {
            if (folder_is_secret(path, name))
                return true;
            if (!fs_permissions::is_valid_utf8(name))
                return fs_permissions::lies_in_secret_folder(fs::path(path));
            return ends_a_secret_folder(name) && fs_permissions::lies_in_secret_folder(fs::path(path));
        }

        // Whether the file is a secret, by its name or its folders (reading's rule).
        bool sensitive(std::string_view path, std::string_view name)
        {
            if (folder_is_secret(path, name))
                return true;
            if (!fs_permissions::is_valid_utf8(name))
                return fs_permissions::classify_sensitive_path(fs::path(path));
            if (fs_permissions::classify_sensitive_path(fs::path(name)))
                return true;
            return ends_a_secret_folder(name) && fs_permissions::lies_in_secret_folder(fs::path(path));
        }

    private:
        bool folder_is_secret(std::string_view whole, std::string_view name)
        {
            auto folder = whole.substr(0, whole.size() - std::min(whole.size(), name.size()));
            if (!m_known || folder != m_folder) {
                m_folder = folder;
                m_known = true;
                m_folder_secret = fs_permissions::lies_in_secret_folder(fs::path(m_folder));
            }
            return m_folder_secret;
        }

        // Whether some secret folder's last name is this name (ASCII case ignored).
        static bool ends_a_secret_folder(std::string_view name)
        {
            static std::vector<std::string_view> const last_names = [] {
                std::vector<std::string_view> out;
                for (auto const& secret : fs_permissions::home_secret_locations()) {
                    if (!secret.folder)
                        continue;
                    auto slash = secret.path.rfind('/');
                    out.push_back(slash == std::string_view::npos ? secret.path : secret.path.substr(slash + 1));
                }
                return out;
            }();
            for (auto last : last_names)
                if (last.size() == name.size()
                    && std::equal(last.begin(), last.end(), name.begin(), [](char a, char b) {
                           return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
                       }))
                    return true;
            return false;
        }

        std::string m_folder;
        bool m_known { false };
        bool m_folder_secret { false };
    };

} // namespace

bool keep_search_entry(std::string_view name)
{
    return name != "dist" && name != "build" && name != "target" && name != "__pycache__" && name != "node_modules";
}

uint64_t search_timeout_ms()
{
    auto* raw = std::getenv("KE_SEARCH_TIMEOUT_MS");
    return raw ? parse_u64_decimal(raw).value_or(k_default_timeout_ms) : k_default_timeout_ms;
}

std::expected<fs::path, std::string> resolve_search_root(SearchFilesArgs const& args)
{
    std::string error;
    auto root = canonical_with_error(args.project_path, error);
    if (!root)
        return std::unexpected("project_path invalide : " + args.project_path + " (" + error + ")");
    std::error_code ec;
    auto kind = fs::status(*root, ec).type();
    if (kind != fs::file_type::directory && kind != fs::file_type::regular)
        return std::unexpected("project_path invalide : " + args.project_path);
    if (!args.jail_path)
        return *root;
    auto jail = canonical_with_error(*args.jail_path, error);
    if (!jail)
        return std::unexpected("jail_path invalide : " + *args.jail_path + " (" + error + ")");
    // The project is a folder, as listing and the peek require; one file is searched through
    // `project_path` inside it.
    if (!fs::is_directory(*jail, ec))
        return std::unexpected("jail_path invalide : " + *args.jail_path
            + " (un fichier : le projet est un dossier ; pour chercher dans un seul fichier, le passer en project_path)");
    if (fs_permissions::path_starts_with(*root, *jail))
        return *root;
    if (args.heavy_tool_results_path) {
        auto heavy = fs_permissions::canonicalize_strict(*args.heavy_tool_results_path);
        if (heavy && fs_permissions::path_starts_with(*root, *heavy))
            return *root;
    }
    return std::unexpected("search_files : chemin hors du projet et hors heavy_tool_results : " + args.project_path);
}

std::expected<SearchFilesResult, std::string> grep_files(SearchFilesArgs const& args)
{
    auto root = resolve_search_root(args);
    if (!root)
        return std::unexpected(root.error());
    std::error_code ec;
    bool one_file = !fs::is_directory(*root, ec);
    // Hits are relative to the folder searched, or to the folder holding the one file.
    fs::path const base = one_file ? root->parent_path() : *root;

    uint64_t max_results = std::min(args.max_results.value_or(k_max_results), k_max_results);
    uint64_t max_file_bytes = args.max_file_bytes.value_or(0) == 0 ? k_default_file_bytes
                                                                   : std::min(*args.max_file_bytes, k_hard_file_bytes);
    uint64_t context = std::min(args.context_chars.value_or(k_max_context), k_max_context);
    bool case_sensitive = args.case_sensitive.value_or(false);

    std::optional<SearchPattern> pattern;
    if (args.pattern && !args.pattern->empty()) {
        auto compiled = SearchPattern::compile(*args.pattern, case_sensitive);
        if (!compiled)
            return std::unexpected("regex invalide : " + compiled.error());
        pattern = std::move(*compiled);
    }
    std::optional<Glob> glob;
    if (args.glob && !args.glob->empty() && *args.glob != "**/*") {
        auto compiled = compile_path_glob(*args.glob, !case_sensitive);
        if (!compiled)
            return std::unexpected("glob invalide : " + compiled.error());
        glob = std::move(*compiled);
    }

    uint64_t budget_ms = search_timeout_ms();
    auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<uint64_t>(budget_ms, 1ull << 40));
    unsigned threads = one_file ? 1 : walk_thread_count();
    auto home = find_home_dir();
    FirstHits first(max_results);
    std::atomic<uint64_t> total { 0 };
    std::atomic<bool> timed_out { false };
    // One read buffer and one secret-folder memo per walk thread, reused for every file.
    std::vector<PieceReader> readers(threads);
    std::vector<SecretFolderMemo> memos(threads);

    // Opened by name in its open folder when there is one: no path lookup from the root per file.
    // `path` is NUL-terminated.
    auto search_file = [&](std::string_view path, std::string_view name, int dir_fd, WalkPlace const& at) {
        // The walk judged a regular file: a link or a pipe put in its place since is neither
        // followed nor waited on, and the check below refuses it.
        int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
        // The name ends the path's own text here, so it is NUL-terminated.
        bool name_ends_path = name.data() + name.size() == path.data() + path.size();
        zv::fs::UniqueFd fd { dir_fd >= 0 && name_ends_path ? ::openat(dir_fd, name.data(), flags)
                                                            : ::open(path.data(), flags) };
        if (!fd)
            return;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        // A secret under another name, through a hard link, is no less a secret.
        if (home && fs_permissions::is_home_secret_file(st, *home)) {
            first.skipped({ at.key(), relative_path_text(path, base, '/'), 0, SkippedFile::Why::secret });
            return;
        }
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > max_file_bytes) {
            first.skipped({ at.key(), relative_path_text(path, base, '/'), size });
            return;
        }
        // The size `fstat` gave ends the read: no further read only to be told the file ended.
        uint64_t limit = size > 0 ? size : max_file_bytes;
        // Read whole a second time only for a snippet that reaches past the text held.
        std::optional<PieceReader> whole;
        auto whole_text = [&]() -> std::string_view {
            if (!whole) {
                whole.emplace();
                whole->read(fd.get(), limit, true, [](HeldText const&) {});
            }
            return whole->text();
        };
        std::vector<uint32_t> place;
        // Snippets only for a file whose hits can still be among the first ones.
        auto hits_wanted = [&] {
            place = at.key();
            return first.room_at(place);
        };
        FileScan scan(*pattern, context, hits_wanted, whole_text);
        // Read, never mapped: a file cut short by another process while mapped would end the
        // whole application on its next page.
        auto& reader = readers[at.worker];
        auto read = reader.read(fd.get(), limit, false, [&](HeldText const& lines) { scan.run(lines); });
        if (read == ReadOutcome::failed || scan.lines() == 0)
            return;
        // Like rg, a binary file is named only when it had hits before the stop.
        if (read == ReadOutcome::stopped_as_binary)
            first.skipped(
                { at.key(), relative_path_text(path, base, '/'), reader.nul_offset(), SkippedFile::Why::binary });
        total += scan.lines();
        if (!scan.hits().empty()) {
            std::vector<SearchHit> hits;
            auto rel = relative_path_text(path, base, '/');
            for (auto& [line, content] : scan.hits())
                hits.push_back({ rel, line, std::move(content) });
            first.add(std::move(place), std::move(hits));
        }
    };

    // Answers false when the search must end (its time is up).
    auto in_time = [&] {
        if (std::chrono::steady_clock::now() < deadline)
            return true;
        timed_out = true;
        return false;
    };
    auto examine = [&](std::string_view path, std::string_view name, int dir_fd, WalkPlace const& at) {
        if (is_skipped_dir_name(name))
            return;
        if (glob && !glob->matches(relative_path_text(path, base, '/')))
            return;
        auto& memo = memos[at.worker];
        if (!pattern) {
            if (memo.in_secret_folder(path, name))
                return;
            ++total;
            auto place = at.key();
            if (first.room_at(place) > 0)
                first.add(std::move(place), { { relative_path_text(path, base, '/'), 0, {} } });
            return;
        }
        // Secrets are never read, not even to search them; the answer says which were left.
        if (memo.sensitive(path, name)) {
            first.skipped({ at.key(), relative_path_text(path, base, '/'), 0, SkippedFile::Why::secret });
            return;
        }
        search_file(path, name, dir_fd, at);
    };

    if (one_file) {
        if (in_time() && !has_skipped_component(*root, base))
            examine(root->native(), root->filename().native(), -1, WalkPlace {});
    } else {
        WalkSettings settings;
        settings.keep_entry = keep_search_entry;
        settings.custom_ignore_name = ".rgignore";
        walk_folder_parallel(*root, settings, threads, [&](WalkEntry const& e, WalkPlace const& at) {
            if (!in_time())
                return false;
            // Links are not followed, neither to files nor to folders; other special files
            // (sockets, pipes) are never read.
            if (e.is_file)
                examine(e.text, e.name, e.dir_fd, at);
            return true;
        });
    }

    SearchFilesResult result;
    result.hits = first.take_hits();
    result.total_matches = total;
    result.timed_out = timed_out;
    auto skipped = first.take_skipped();

    if (result.timed_out && result.total_matches == 0 && skipped.empty())
        return std::unexpected("search_files : timeout après " + std::to_string(budget_ms)
            + "ms, aucun match trouvé. Affiner la recherche : `glob` plus étroit (ex `*.ts` au lieu de `**/*`), regex "
              "plus simple, ou exclure les fichiers générés.");
    result.truncated = result.hits.size() < result.total_matches;
    // The notes come first: the oversize one, the binary one, the secret one.
    auto named = [&](SkippedFile::Why why) {
        std::vector<SkippedFile const*> out;
        for (auto const& s : skipped)
            if (s.why == why)
                out.push_back(&s);
        return out;
    };
    std::vector<SearchHit> notes;
    if (auto big = named(SkippedFile::Why::too_big); !big.empty()) {
        SearchHit note;
        note.path = "\U0001F4E6 " + std::to_string(big.size()) + " fichier(s) ignoré(s) (> "
            + format_byte_size(max_file_bytes) + ")";
        note.content = "Pour scanner ces fichiers, repasser avec `max_file_bytes` plus élevé (plafond dur "
            + format_byte_size(k_hard_file_bytes) + ").";
        for (auto const* s : big)
            note.content += "\n  - " + s->path + " (" + format_byte_size(s->at) + ")";
        notes.push_back(std::move(note));
    }
    if (auto binary = named(SkippedFile::Why::binary); !binary.empty()) {
        SearchHit note;
        note.path = "\U0001F4E6 " + std::to_string(binary.size())
            + " fichier(s) binaire(s) : recherche arrêtée au premier octet NUL";
        note.content
            = "Seules les lignes lues avant cet octet ont été cherchées ; la suite de ces fichiers ne l'a pas été.";
        for (auto const* s : binary)
            note.content += "\n  - " + s->path + " (octet NUL vers " + format_byte_size(s->at) + ")";
        notes.push_back(std::move(note));
    }
    if (auto secret = named(SkippedFile::Why::secret); !secret.empty()) {
        SearchHit note;
        note.path = "\U0001F512 " + std::to_string(secret.size()) + " fichier(s) sensible(s) non lu(s)";
        note.content = "La recherche ne lit jamais les clés, certificats et identifiants ; ces fichiers n'ont pas été "
                       "cherchés.";
        // The names the listing hides (the app's and the home's key files) are counted, never shown.
        size_t listed = 0;
        for (auto const* s : secret) {
            if (listed == k_max_listed_secrets || fs_permissions::is_secret_location_file_name(fs::path(s->path).filename().string()))
                continue;
            note.content += "\n  - " + s->path;
            ++listed;
        }
        if (secret.size() > listed)
            note.content += "\n  … et " + std::to_string(secret.size() - listed) + " autre(s)";
        notes.push_back(std::move(note));
    }
    result.hits.insert(
        result.hits.begin(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    return result;
}

std::string serialize_search_hit(SearchHit const& hit)
{
    nlohmann::ordered_json j { { "path", hit.path }, { "line", hit.line }, { "content", hit.content } };
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_search_files_result(SearchFilesResult const& result)
{
    auto hits = nlohmann::ordered_json::array();
    for (auto const& h : result.hits)
        hits.push_back({ { "path", h.path }, { "line", h.line }, { "content", h.content } });
    nlohmann::ordered_json j;
    j["hits"] = std::move(hits);
    j["totalMatches"] = result.total_matches;
    j["truncated"] = result.truncated;
    j["timedOut"] = result.timed_out;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zv::tools
