#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include "glob.hpp"
#include "relative_path.hpp"
#include "walker.hpp"

#include <algorithm>
#include <atomic>
#include <core/fs.hpp>
#include <map>
#include <mutex>
#include <thread>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <core/paths.hpp>
#include <core/text.hpp>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/path_text.hpp>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <sys/stat.h>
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

    // The rest of an open file into `buffer`, which keeps its capacity from file to file;
    // `expected_size` only sizes the first read. False on a read error.
    bool read_whole_fd(int fd, uint64_t expected_size, std::string& buffer)
    {
        if (buffer.size() < expected_size + 1)
            buffer.resize(static_cast<size_t>(expected_size) + 1);
        size_t used = 0;
        while (true) {
            if (used == buffer.size())
                buffer.resize(buffer.size() * 2 + 4096);
            auto n = ::read(fd, buffer.data() + used, buffer.size() - used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            used += static_cast<size_t>(n);
        }
        buffer.resize(used);
        return true;
    }

    // The matching lines of one file's text: all of them counted, the first `hits_wanted`
    // kept with their snippets.
    class FileScan {
    public:
        FileScan(RE2 const& re, RE2 const* jump, uint64_t context, uint64_t hits_wanted)
            : m_re(re)
            , m_jump(jump)
            , m_context(context)
            , m_hits_wanted(hits_wanted)
        {
        }

        // The multi-line expression skips the lines that cannot match in one pass over the
        // text; exact only without carriage returns, so those files go line by line.
        void run(std::string_view text)
        {
            if (!m_jump || std::memchr(text.data(), '\r', text.size()))
                run_line_by_line(text);
            else
                run_skipping(text);
        }

        uint64_t lines() const { return m_lines; }
        std::vector<std::pair<uint64_t, std::string>>& hits() { return m_hits; }

    private:
        void run_skipping(std::string_view text)
        {
            size_t pos = 0;
            size_t counted_to = 0;
            uint64_t lines_before = 0;
            while (pos < text.size()) {
                re2::StringPiece found;
                if (!m_jump->Match(text, pos, text.size(), RE2::UNANCHORED, &found, 1))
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
                auto nl = static_cast<char const*>(std::memchr(text.data() + line_start, '\n', text.size() - line_start));
                size_t line_end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
                size_t piece_end = nl ? line_end + 1 : text.size();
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

        static uint64_t count_newlines(std::string_view piece)
        {
            uint64_t n = 0;
            for (char const *p = piece.data(), *end = piece.data() + piece.size();
                 (p = static_cast<char const*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p)
                ++n;
            return n;
        }

        void check_line(std::string_view text, size_t begin, size_t end, uint64_t line_no)
        {
            std::string_view line = text.substr(begin, end - begin);
            re2::StringPiece match;
            if (!m_re.Match(line, 0, line.size(), RE2::UNANCHORED, &match, 1))
                return;
            ++m_lines;
            if (m_hits.size() < m_hits_wanted) {
                size_t start = begin + static_cast<size_t>(match.data() - line.data());
                m_hits.emplace_back(line_no, snippet(text, start, start + match.size(), m_context));
            }
        }

        RE2 const& m_re;
        RE2 const* m_jump;
        uint64_t m_context;
        uint64_t m_hits_wanted;
        uint64_t m_lines { 0 };
        std::vector<std::pair<uint64_t, std::string>> m_hits;
    };

    struct SkippedFile {
        std::vector<uint32_t> place;
        std::string path;
        uint64_t size;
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
            std::sort(m_skipped.begin(), m_skipped.end(), [](auto const& a, auto const& b) { return a.place < b.place; });
            return std::move(m_skipped);
        }

    private:
        uint64_t m_max;
        mutable std::mutex m_mutex;
        std::map<std::vector<uint32_t>, std::vector<SearchHit>> m_files;
        uint64_t m_kept { 0 };
        std::vector<SkippedFile> m_skipped;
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
    if (!fs::is_directory(*root, ec))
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

std::vector<fs::path> collect_link_roots(SearchFilesArgs const& args, fs::path const& root)
{
    std::vector<fs::path> roots;
    if (args.jail_path)
        if (auto jail = fs_permissions::canonicalize_strict(*args.jail_path))
            roots.push_back(*jail);
    if (args.heavy_tool_results_path)
        if (auto heavy = fs_permissions::canonicalize_strict(*args.heavy_tool_results_path))
            roots.push_back(*heavy);
    if (roots.empty())
        roots.push_back(root);
    return roots;
}

bool link_inside_roots(std::vector<fs::path> const& roots, fs::path const& path)
{
    auto target = fs_permissions::canonicalize_strict(path);
    if (!target)
        return false;
    return std::any_of(
        roots.begin(), roots.end(), [&](auto const& r) { return fs_permissions::path_starts_with(*target, r); });
}

std::expected<SearchFilesResult, std::string> grep_files(SearchFilesArgs const& args)
{
    auto root = resolve_search_root(args);
    if (!root)
        return std::unexpected(root.error());
    auto link_roots = collect_link_roots(args, *root);
    fs::path const& base = *root;

    uint64_t max_results = std::min(args.max_results.value_or(k_max_results), k_max_results);
    uint64_t max_file_bytes = args.max_file_bytes.value_or(0) == 0 ? k_default_file_bytes
                                                                   : std::min(*args.max_file_bytes, k_hard_file_bytes);
    uint64_t context = std::min(args.context_chars.value_or(k_max_context), k_max_context);
    bool case_sensitive = args.case_sensitive.value_or(false);

    std::unique_ptr<RE2> re;
    std::unique_ptr<RE2> jump;
    if (args.pattern && !args.pattern->empty()) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_case_sensitive(case_sensitive);
        options.set_encoding(RE2::Options::EncodingUTF8);
        re = std::make_unique<RE2>(*args.pattern, options);
        if (!re->ok())
            return std::unexpected("regex invalide : " + re->error());
        // \A and \z mean the line's ends here but the file's ends in a multi-line search.
        auto const& p = *args.pattern;
        if (p.find("\\A") == std::string::npos && p.find("\\z") == std::string::npos) {
            jump = std::make_unique<RE2>("(?m)(?:" + p + ")", options);
            if (!jump->ok())
                jump.reset();
        }
    }
    std::optional<Glob> glob;
    if (args.glob && !args.glob->empty() && *args.glob != "**/*") {
        auto compiled = Glob::compile(*args.glob, { !case_sensitive, true, false });
        if (!compiled)
            return std::unexpected("glob invalide : " + compiled.error());
        glob = std::move(*compiled);
    }

    uint64_t budget_ms = search_timeout_ms();
    auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<uint64_t>(budget_ms, 1ull << 40));
    unsigned threads = walk_thread_count();
    auto home = find_home_dir();
    FirstHits first(max_results);
    std::atomic<uint64_t> total { 0 };
    std::atomic<bool> timed_out { false };
    // One read buffer per walk thread, reused for every file it searches.
    std::vector<std::string> buffers(threads);

    auto search_file = [&](fs::path const& path, std::vector<uint32_t> const& place, unsigned worker) {
        zv::fs::UniqueFd fd { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY) };
        if (!fd)
            return;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return;
        // A secret under another name, through a hard link, is no less a secret.
        if (home && fs_permissions::is_home_secret_file(st, *home))
            return;
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > max_file_bytes) {
            first.skipped({ place, relative_path_text(path, base, '/'), size });
            return;
        }
        auto& text = buffers[worker];
        if (!read_whole_fd(fd.get(), size, text) || !fs_permissions::is_valid_utf8(text))
            return;
        // Snippets only for a file whose hits can still be among the first ones.
        FileScan scan(*re, jump.get(), context, first.room_at(place));
        scan.run(text);
        if (scan.lines() == 0)
            return;
        total += scan.lines();
        std::vector<SearchHit> hits;
        if (!scan.hits().empty()) {
            auto rel = relative_path_text(path, base, '/');
            for (auto& [line, content] : scan.hits())
                hits.push_back({ rel, line, std::move(content) });
            first.add(place, std::move(hits));
        }
    };

    // Answers false when the search must end (its time is up).
    auto in_time = [&] {
        if (std::chrono::steady_clock::now() < deadline)
            return true;
        timed_out = true;
        return false;
    };
    auto examine = [&](fs::path const& path, bool is_symlink, bool known_regular, WalkPlace const& at) {
        if (!known_regular) {
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return true;
        }
        if (has_skipped_component(path, base))
            return true;
        if (is_symlink && !link_inside_roots(link_roots, path))
            return true;
        if (glob) {
            std::string name = path.filename().native();
            if (!glob->matches(fs_permissions::is_valid_utf8(name) ? name : std::string()))
                return true;
        }
        if (fs_permissions::lies_in_secret_folder(path))
            return true;
        if (!re) {
            ++total;
            auto place = at.key();
            if (first.room_at(place) > 0)
                first.add(std::move(place), { { relative_path_text(path, base, '/'), 0, {} } });
            return true;
        }
        // Secrets are never read, not even to search them.
        if (fs_permissions::classify_sensitive_path(path))
            return true;
        if (is_symlink) {
            auto real = fs_permissions::canonicalize_strict(path);
            if (!real || fs_permissions::classify_sensitive_path(*real))
                return true;
        }
        search_file(path, at.key(), at.worker);
        return true;
    };

    WalkSettings settings;
    settings.keep_entry = keep_search_entry;
    walk_folder_parallel(*root, settings, threads, [&](WalkEntry const& e, WalkPlace const& at) {
        if (!in_time())
            return false;
        return e.is_dir || examine(e.path, e.is_symlink, e.is_file, at);
    });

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
    if (!skipped.empty()) {
        SearchHit note;
        note.path = "\U0001F4E6 " + std::to_string(skipped.size()) + " fichier(s) ignoré(s) (> "
            + format_byte_size(max_file_bytes) + ")";
        note.content = "Pour scanner ces fichiers, repasser avec `max_file_bytes` plus élevé (plafond dur "
            + format_byte_size(k_hard_file_bytes) + ").";
        for (auto const& s : skipped)
            note.content += "\n  - " + s.path + " (" + format_byte_size(s.size) + ")";
        result.hits.insert(result.hits.begin(), std::move(note));
    }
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
