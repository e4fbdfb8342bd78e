#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include "glob.hpp"
#include "relative_path.hpp"
#include "search_pattern.hpp"
#include "walker.hpp"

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
#include <sys/mman.h>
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

    // The window of `context` characters on each side of the match [start, end), taken from
    // the whole file text, with an ellipsis where the file goes on. It steps only over the
    // context itself, so a file's hits cost one pass over it in all.
    std::string snippet(std::string_view text, size_t start, size_t end, uint64_t context)
    {
        if (at_most_chars(text, (end - start) + 2 * context))
            return std::string(text);
        size_t from = start;
        for (uint64_t k = 0; k < context && from > 0; ++k) {
            --from;
            while (from > 0 && is_utf8_continuation(text[from]))
                --from;
        }
        size_t to = end;
        for (uint64_t k = 0; k < context && to < text.size(); ++k) {
            ++to;
            while (to < text.size() && is_utf8_continuation(text[to]))
                ++to;
        }
        std::string out;
        out.reserve(to - from + 6);
        if (from > 0)
            out += "\u2026";
        out.append(text.substr(from, to - from));
        if (to < text.size())
            out += "\u2026";
        return out;
    }

    // What reading a file gave: its text, or the text before a binary piece, or nothing.
    enum class ReadOutcome { text, stopped_as_binary, failed };

    // A read buffer kept from file to file; unlike a string it is never cleared byte by byte.
    class ReadBuffer {
    public:
        // The rest of an open file as text as rg reads it in a walk: a NUL byte makes the file
        // binary, and the search stops at the piece holding it. Read in pieces, each checked
        // while still in the cache, so that a binary file is not read past its first NUL. The
        // whole lines before that piece are kept, so hits found there still count (rg shows
        // them with a warning). `expected_size`, the size `fstat` gave, sizes the buffer and ends
        // the read.
        ReadOutcome read_text_fd(int fd, uint64_t expected_size)
        {
            constexpr size_t k_piece = 256 * 1024;
            reserve(static_cast<size_t>(expected_size) + 1);
            m_used = 0;
            while (true) {
                if (m_used == m_capacity)
                    reserve(m_capacity * 2 + 4096);
                auto n = ::read(fd, m_data.get() + m_used, std::min(m_capacity - m_used, k_piece));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return ReadOutcome::failed;
                if (n == 0)
                    return ReadOutcome::text;
                if (auto* nul = static_cast<char*>(std::memchr(m_data.get() + m_used, '\0', static_cast<size_t>(n)))) {
                    m_nul_offset = static_cast<uint64_t>(nul - m_data.get());
                    // A line cut by the piece's start belongs to the binary piece.
                    auto* last_newline = m_used ? static_cast<char*>(::memrchr(m_data.get(), '\n', m_used)) : nullptr;
                    m_used = last_newline ? static_cast<size_t>(last_newline - m_data.get()) + 1 : 0;
                    return ReadOutcome::stopped_as_binary;
                }
                m_used += static_cast<size_t>(n);
                // The size the open file had: no further read only to be told it ended.
                if (expected_size > 0 && m_used == expected_size)
                    return ReadOutcome::text;
            }
        }

        // Where the first NUL byte sits, after `stopped_as_binary`.
        uint64_t nul_offset() const { return m_nul_offset; }

        std::string_view text() const { return { m_data.get(), m_used }; }

    private:
        struct Free {
            void operator()(char* p) const { std::free(p); }
        };

        void reserve(size_t wanted)
        {
            if (wanted <= m_capacity)
                return;
            // Grown by doubling from 1 MiB: each new block is fresh pages to fault in, and each
            // freed mapping interrupts every walk thread to flush its TLB.
            wanted = std::max({ wanted, m_capacity * 2, size_t(1) << 20 });
            char* bigger = nullptr;
            // A large buffer in huge pages: a few faults instead of one per 4 KiB page.
            constexpr size_t k_huge = 2 * 1024 * 1024;
            if (wanted >= 2 * k_huge) {
                wanted = (wanted + k_huge - 1) / k_huge * k_huge;
                bigger = static_cast<char*>(std::aligned_alloc(k_huge, wanted));
                if (bigger)
                    ::madvise(bigger, wanted, MADV_HUGEPAGE);
            } else {
                bigger = static_cast<char*>(std::malloc(wanted));
            }
            if (!bigger)
                throw std::bad_alloc();
            if (m_used)
                std::memcpy(bigger, m_data.get(), m_used);
            m_data.reset(bigger);
            m_capacity = wanted;
        }

        std::unique_ptr<char[], Free> m_data;
        size_t m_capacity { 0 };
        size_t m_used { 0 };
        uint64_t m_nul_offset { 0 };
    };

    // A UTF-8 byte order mark is not part of the first line.
    std::string_view without_bom(std::string_view bytes)
    {
        if (bytes.starts_with("\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
        return bytes;
    }

    // The matching lines of one file's text: all of them counted, the first ones kept with
    // their snippets. How many to keep is asked at the first matching line, as only files
    // with hits need their place in the walk.
    template<typename HitsWanted>
    class FileScan {
    public:
        FileScan(SearchPattern const& pattern, uint64_t context, HitsWanted hits_wanted)
            : m_pattern(pattern)
            , m_context(context)
            , m_hits_wanted(std::move(hits_wanted))
        {
        }

        // A plain run that every match holds skips, by a byte scan, the lines without it; a
        // pattern that is only that run needs no engine at all. Otherwise the multi-line
        // expression skips the lines that cannot match in one pass over the text; exact only
        // without carriage returns, so those files go line by line.
        void run(std::string_view text)
        {
            auto const& literals = m_pattern.literals();
            if (literals.whole_exact_in(text))
                run_candidates(text, *literals.whole, true);
            else if (literals.required)
                run_candidates(text, *literals.required, false);
            else if (!m_pattern.line_finder() || std::memchr(text.data(), '\r', text.size()))
                run_line_by_line(text);
            else
                run_skipping(text, *m_pattern.line_finder());
        }

        uint64_t lines() const { return m_lines; }
        std::vector<std::pair<uint64_t, std::string>>& hits() { return m_hits; }

    private:
        void run_skipping(std::string_view text, RE2 const& jump)
        {
            size_t pos = 0;
            size_t counted_to = 0;
            uint64_t lines_before = 0;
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
                lines_before += count_newlines(text.substr(counted_to, line_start - counted_to));
                counted_to = line_start;
                if (line_start >= text.size())
                    break;
                auto nl
                    = static_cast<char const*>(std::memchr(text.data() + line_start, '\n', text.size() - line_start));
                size_t line_end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
                size_t piece_end = nl ? line_end + 1 : text.size();
                check_line(text, line_start, line_end, lines_before + 1);
                lines_before += 1;
                counted_to = piece_end;
                pos = piece_end;
            }
        }

        // Only the lines holding the run; with `is_match`, its first occurrence is the match.
        void run_candidates(std::string_view text, LiteralRun const& run, bool is_match)
        {
            size_t pos = 0;
            size_t counted_to = 0;
            uint64_t lines_before = 0;
            while (pos < text.size()) {
                size_t at = run.find(text, pos);
                if (at == std::string_view::npos)
                    break;
                size_t line_start = pos;
                if (at > pos) {
                    auto* nl = static_cast<char const*>(::memrchr(text.data() + pos, '\n', at - pos));
                    if (nl)
                        line_start = static_cast<size_t>(nl - text.data()) + 1;
                }
                lines_before += count_newlines(text.substr(counted_to, line_start - counted_to));
                auto* nl = static_cast<char const*>(std::memchr(text.data() + at, '\n', text.size() - at));
                size_t line_end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
                size_t piece_end = nl ? line_end + 1 : text.size();
                while (line_end > line_start && text[line_end - 1] == '\r')
                    --line_end;
                if (is_match)
                    add_match(text, at, at + run.size(), lines_before + 1);
                else
                    check_line(text, line_start, line_end, lines_before + 1);
                lines_before += 1;
                counted_to = piece_end;
                pos = piece_end;
            }
        }

        void run_line_by_line(std::string_view text)
        {
            uint64_t line_no = 0;
            size_t pos = 0;
            while (pos < text.size()) {
                auto nl = text.find('\n', pos);
                size_t piece_end = nl == std::string_view::npos ? text.size() : nl + 1;
                size_t line_end = piece_end;
                while (line_end > pos && (text[line_end - 1] == '\n' || text[line_end - 1] == '\r'))
                    --line_end;
                ++line_no;
                check_line(text, pos, line_end, line_no);
                pos = piece_end;
            }
        }

        // Eight bytes at a time: one memchr per line costs more than the text between hits.
        static uint64_t count_newlines(std::string_view piece)
        {
            constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
            constexpr uint64_t newlines = 0x0A0A0A0A0A0A0A0AULL;
            uint64_t n = 0;
            char const* p = piece.data();
            char const* end = p + piece.size();
            for (; end - p >= 8; p += 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                uint64_t x = word ^ newlines; // a newline byte becomes zero
                uint64_t nonzero = ((x & low7) + low7) | x;
                // One high bit per newline byte, summed into the top byte by the multiply.
                n += (((~(nonzero | low7)) >> 7) * 0x0101010101010101ULL) >> 56;
            }
            for (; p < end; ++p)
                n += *p == '\n';
            return n;
        }

        void check_line(std::string_view text, size_t begin, size_t end, uint64_t line_no)
        {
            size_t start = 0;
            size_t stop = 0;
            if (m_pattern.find_in_line(text.substr(begin, end - begin), start, stop))
                add_match(text, begin + start, begin + stop, line_no);
        }

        // A matching line: counted, and kept with its snippet while there is room.
        void add_match(std::string_view text, size_t start, size_t stop, uint64_t line_no)
        {
            ++m_lines;
            if (m_lines == 1)
                m_room = m_hits_wanted();
            if (m_hits.size() < m_room) {
                auto shown = snippet(text, start, stop, m_context);
                if (!fs_permissions::is_valid_utf8(shown))
                    shown = fs_permissions::utf8_lossy(shown); // a file in another encoding, shown as rg shows it
                m_hits.emplace_back(line_no, std::move(shown));
            }
        }

        SearchPattern const& m_pattern;
        uint64_t m_context;
        HitsWanted m_hits_wanted;
        uint64_t m_room { 0 };
        uint64_t m_lines { 0 };
        std::vector<std::pair<uint64_t, std::string>> m_hits;
    };

    // A file named in the answer's notes: left out for its size, or stopped at a NUL byte
    // after hits (`at` is then the NUL's offset).
    struct SkippedFile {
        enum class Why { too_big, binary };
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
        bool in_secret_folder(fs::path const& path, std::string_view name)
        {
            if (folder_is_secret(path, name))
                return true;
            if (!fs_permissions::is_valid_utf8(name))
                return fs_permissions::lies_in_secret_folder(path);
            return ends_a_secret_folder(name) && fs_permissions::lies_in_secret_folder(path);
        }

        // Whether the file is a secret, by its name or its folders (reading's rule).
        bool sensitive(fs::path const& path, std::string_view name)
        {
            if (folder_is_secret(path, name))
                return true;
            if (!fs_permissions::is_valid_utf8(name))
                return fs_permissions::classify_sensitive_path(path);
            if (fs_permissions::classify_sensitive_path(fs::path(name)))
                return true;
            return ends_a_secret_folder(name) && fs_permissions::lies_in_secret_folder(path);
        }

    private:
        bool folder_is_secret(fs::path const& path, std::string_view name)
        {
            std::string_view whole = path.native();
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
            for (auto const& secret : fs_permissions::home_secret_locations()) {
                if (!secret.folder)
                    continue;
                auto slash = secret.path.rfind('/');
                auto last = slash == std::string_view::npos ? secret.path : secret.path.substr(slash + 1);
                if (last.size() == name.size()
                    && std::equal(last.begin(), last.end(), name.begin(), [](char a, char b) {
                           return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
                       }))
                    return true;
            }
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
    std::vector<ReadBuffer> buffers(threads);
    std::vector<SecretFolderMemo> memos(threads);

    // Opened by name in its open folder when there is one: no path lookup from the root per file.
    auto search_file = [&](fs::path const& path, std::string_view name, int dir_fd, WalkPlace const& at) {
        int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
        // The name ends the path's own text here, so it is NUL-terminated.
        bool name_ends_path = name.data() + name.size() == path.c_str() + path.native().size();
        zv::fs::UniqueFd fd { dir_fd >= 0 && name_ends_path ? ::openat(dir_fd, name.data(), flags)
                                                            : ::open(path.c_str(), flags) };
        if (!fd)
            return;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        // A secret under another name, through a hard link, is no less a secret.
        if (home && fs_permissions::is_home_secret_file(st, *home))
            return;
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > max_file_bytes) {
            first.skipped({ at.key(), relative_path_text(path, base, '/'), size });
            return;
        }
        auto& buffer = buffers[at.worker];
        auto read = buffer.read_text_fd(fd.get(), size);
        if (read == ReadOutcome::failed)
            return;
        auto text = without_bom(buffer.text());
        std::vector<uint32_t> place;
        // Snippets only for a file whose hits can still be among the first ones.
        FileScan scan(*pattern, context, [&] {
            place = at.key();
            return first.room_at(place);
        });
        scan.run(text);
        if (scan.lines() == 0)
            return;
        // Like rg, a binary file is named only when it had hits before the stop.
        if (read == ReadOutcome::stopped_as_binary)
            first.skipped(
                { at.key(), relative_path_text(path, base, '/'), buffer.nul_offset(), SkippedFile::Why::binary });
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
    auto examine = [&](fs::path const& path, std::string_view name, int dir_fd, WalkPlace const& at) {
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
        // Secrets are never read, not even to search them.
        if (memo.sensitive(path, name))
            return;
        search_file(path, name, dir_fd, at);
    };

    if (one_file) {
        if (in_time() && !has_skipped_component(*root, base))
            examine(*root, root->filename().native(), -1, WalkPlace {});
    } else {
        WalkSettings settings;
        settings.keep_entry = keep_search_entry;
        walk_folder_parallel(*root, settings, threads, [&](WalkEntry const& e, WalkPlace const& at) {
            if (!in_time())
                return false;
            // Links are not followed, neither to files nor to folders; other special files
            // (sockets, pipes) are never read.
            if (e.is_file)
                examine(e.path, e.name, e.dir_fd, at);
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
    // The notes come first, the oversize one before the binary one.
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
