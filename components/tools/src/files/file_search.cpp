#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>

#include "glob.hpp"
#include "relative_path.hpp"
#include "walker.hpp"

#include <algorithm>
#include <atomic>
#include <core/paths.hpp>
#include <thread>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

    uint64_t count_chars(std::string_view s, size_t end)
    {
        uint64_t n = 0;
        for (size_t i = 0; i < end; ++i)
            if (!is_utf8_continuation(s[i]))
                ++n;
        return n;
    }

    // Byte offset of the character at index `index` (the text's end when past it).
    size_t byte_of_char(std::string_view s, uint64_t index)
    {
        uint64_t seen = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (!is_utf8_continuation(s[i])) {
                if (seen == index)
                    return i;
                ++seen;
            }
        }
        return s.size();
    }

    std::string snippet(std::string_view text, size_t start, size_t end, uint64_t context)
    {
        uint64_t total = count_chars(text, text.size());
        if (total <= (end - start) + 2 * context)
            return std::string(text);
        uint64_t s = count_chars(text, start);
        uint64_t e = count_chars(text, end);
        uint64_t from = s > context ? s - context : 0;
        uint64_t to = std::min(total, e + context);
        std::string out;
        if (from > 0)
            out += "\u2026";
        auto b0 = byte_of_char(text, from);
        auto b1 = byte_of_char(text, to);
        out.append(text.substr(b0, b1 - b0));
        if (to < total)
            out += "\u2026";
        return out;
    }

    // The rest of an open file; `expected_size` only sizes the first read.
    std::optional<std::string> read_whole_fd(int fd, uint64_t expected_size)
    {
        std::string out;
        out.resize(static_cast<size_t>(expected_size) + 1);
        size_t used = 0;
        while (true) {
            if (used == out.size())
                out.resize(out.size() * 2 + 4096);
            auto n = ::read(fd, out.data() + used, out.size() - used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            used += static_cast<size_t>(n);
        }
        out.resize(used);
        return out;
    }

    struct SkippedFile {
        std::string path;
        uint64_t size;
    };

    class Search {
    public:
        Search(uint64_t max_results, uint64_t context, RE2 const* re, RE2 const* jump, SearchFilesResult& result)
            : m_max_results(max_results)
            , m_context(context)
            , m_re(re)
            , m_jump(jump)
            , m_result(result)
        {
        }

        // Same answer as `search_text`, but lets the multi-line expression skip the lines that
        // cannot match; exact only without carriage returns, so those files take the slow road.
        void search_text_skipping(std::string const& rel, std::string_view text)
        {
            if (!m_jump || std::memchr(text.data(), '\r', text.size())) {
                search_text(rel, text);
                return;
            }
            size_t pos = 0;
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
                lines_before += static_cast<uint64_t>(std::count(text.begin() + pos, text.begin() + line_start, '\n'));
                if (line_start >= text.size())
                    break;
                auto nl = text.find('\n', line_start);
                size_t piece_end = nl == std::string_view::npos ? text.size() : nl + 1;
                size_t line_end = nl == std::string_view::npos ? text.size() : nl;
                check_line(rel, text, line_start, line_end, lines_before + 1);
                lines_before += 1;
                pos = piece_end;
            }
        }

        void file_name_hit(std::string rel)
        {
            ++m_result.total_matches;
            if (m_result.hits.size() < m_max_results)
                m_result.hits.push_back({ std::move(rel), 0, {} });
        }

        void search_text(std::string const& rel, std::string_view text)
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
                check_line(rel, text, pos, line_end, line_no);
                pos = piece_end;
            }
        }

        void check_line(std::string const& rel, std::string_view text, size_t begin, size_t end, uint64_t line_no)
        {
            std::string_view line = text.substr(begin, end - begin);
            re2::StringPiece match;
            if (!m_re->Match(line, 0, line.size(), RE2::UNANCHORED, &match, 1))
                return;
            ++m_result.total_matches;
            if (m_result.hits.size() < m_max_results) {
                size_t start = begin + static_cast<size_t>(match.data() - line.data());
                m_result.hits.push_back({ rel, line_no, snippet(text, start, start + match.size(), m_context) });
            }
        }

    private:
        uint64_t m_max_results;
        uint64_t m_context;
        RE2 const* m_re;
        RE2 const* m_jump;
        SearchFilesResult& m_result;
    };

} // namespace

bool keep_search_entry(std::string_view name)
{
    return name != "dist" && name != "build" && name != "target" && name != "__pycache__" && name != "node_modules";
}

uint64_t search_timeout_ms()
{
    auto* raw = std::getenv("KE_SEARCH_TIMEOUT_MS");
    if (!raw)
        return k_default_timeout_ms;
    std::string_view s = raw;
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return k_default_timeout_ms;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return k_default_timeout_ms;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return k_default_timeout_ms;
        value = value * 10 + digit;
    }
    return value;
}

std::expected<fs::path, std::string> resolve_search_root(SearchFilesArgs const& args)
{
    std::string error;
    auto root = canonical_with_error(args.project_path, error);
    if (!root)
        return std::unexpected("project_path invalide : " + args.project_path + " (" + error + ")");
    std::error_code ec;
    if (!fs::is_directory(*root, ec) && !fs::is_regular_file(*root, ec))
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
    std::error_code ec;
    bool root_is_dir = fs::is_directory(*root, ec);
    fs::path base = root_is_dir ? *root : root->parent_path();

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
    SearchFilesResult result;
    std::vector<SkippedFile> skipped;
    Search names(max_results, context, re.get(), jump.get(), result);

    auto out_of_time = [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            return true;
        }
        return false;
    };

    // Files to read are gathered in walk order and searched a batch at a time by a few threads;
    // merging each batch in order keeps the hits, the count and the note as a sequential walk
    // would give them, and a batch bounds the memory held for hits.
    struct Candidate {
        fs::path path;
        std::string rel;
    };
    struct FileOutcome {
        bool examined { false };
        std::optional<uint64_t> oversize;
        SearchFilesResult found;
    };
    constexpr size_t k_batch = 512;
    std::vector<Candidate> pending;
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);

    auto search_file = [&](Candidate const& c, uint64_t hits_wanted, FileOutcome& out) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        out.examined = true;
        int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        if (size > max_file_bytes) {
            ::close(fd);
            out.oversize = size;
            return;
        }
        auto text = read_whole_fd(fd, size);
        ::close(fd);
        if (!text || !fs_permissions::is_valid_utf8(*text))
            return;
        Search(hits_wanted, context, re.get(), jump.get(), out.found).search_text_skipping(c.rel, *text);
    };

    auto flush = [&] {
        if (pending.empty())
            return;
        uint64_t hits_wanted = max_results - std::min<uint64_t>(max_results, result.hits.size());
        std::vector<FileOutcome> outcomes(pending.size());
        std::atomic<size_t> next { 0 };
        auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < pending.size();)
                search_file(pending[i], hits_wanted, outcomes[i]);
        };
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < std::min<size_t>(workers, pending.size()); ++t)
            threads.emplace_back([&] {
                set_current_thread_name("search-worker");
                work();
            });
        work();
        for (auto& th : threads)
            th.join();
        for (size_t i = 0; i < pending.size(); ++i) {
            auto& o = outcomes[i];
            if (!o.examined) {
                result.timed_out = true;
                continue;
            }
            if (o.oversize)
                skipped.push_back({ pending[i].rel, *o.oversize });
            result.total_matches += o.found.total_matches;
            for (auto& hit : o.found.hits)
                if (result.hits.size() < max_results)
                    result.hits.push_back(std::move(hit));
        }
        pending.clear();
    };

    auto examine = [&](fs::path const& path, bool is_symlink, bool known_regular) {
        if (!known_regular) {
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return;
        }
        if (has_skipped_component(path, base))
            return;
        if (is_symlink && !link_inside_roots(link_roots, path))
            return;
        if (glob) {
            std::string name = path.filename().native();
            if (!glob->matches(fs_permissions::is_valid_utf8(name) ? name : std::string()))
                return;
        }
        auto rel = relative_path_text(path, base, '/');
        if (!re) {
            names.file_name_hit(std::move(rel));
            return;
        }
        // Secrets are never read, not even to search them.
        if (fs_permissions::classify_sensitive_path(path))
            return;
        if (is_symlink) {
            auto real = fs_permissions::canonicalize_strict(path);
            if (!real || fs_permissions::classify_sensitive_path(*real))
                return;
        }
        pending.push_back({ path, std::move(rel) });
        if (pending.size() == k_batch)
            flush();
    };

    if (!root_is_dir) {
        if (!out_of_time())
            examine(*root, false, false);
    } else {
        WalkSettings settings;
        settings.keep_entry = keep_search_entry;
        walk_folder(*root, settings, [&](WalkEntry const& e) {
            if (result.timed_out || out_of_time())
                return false;
            if (!e.is_dir)
                examine(e.path, e.is_symlink, e.is_file);
            return true;
        });
    }
    flush();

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
