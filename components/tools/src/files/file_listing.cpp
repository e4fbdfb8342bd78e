#include <tools/files/file_listing.hpp>

#include "glob.hpp"
#include "relative_path.hpp"
#include "walker.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/path_text.hpp>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    constexpr uint64_t k_default_limit = 100;
    constexpr uint64_t k_max_limit = 500;
    constexpr char k_absolute_pattern_refused[]
        = "pattern absolu refusé : list_files est confiné au projet ouvert ; utiliser "
          "le paramètre `path` pour choisir un sous-dossier du projet";

    nlohmann::ordered_json entry_json(FileListEntry const& e)
    {
        return { { "path", e.path }, { "mtime", e.mtime }, { "is_dir", e.is_dir } };
    }

} // namespace

std::expected<FileListing, std::string> list_matching_files(ListFilesArgs const& args)
{
    fs::path start { args.project_path };
    std::error_code ec;
    auto invalid = std::unexpected("project_path invalide : " + args.project_path);
    if (!args.project_path.empty() && fs::is_regular_file(start, ec))
        return std::unexpected("project_path invalide : " + args.project_path
            + " (un fichier : la liste part d'un dossier ; search_files accepte un seul fichier en project_path)");
    if (args.project_path.empty() || !fs::is_directory(start, ec))
        return invalid;
    auto canonical_start = fs_permissions::canonicalize_strict(start);
    if (!canonical_start)
        return invalid;

    std::string pattern = args.pattern.value_or("**/*");
    if (pattern.starts_with('/'))
        return std::unexpected(std::string(k_absolute_pattern_refused));
    uint64_t limit = args.limit ? std::min(*args.limit, k_max_limit) : k_default_limit;
    auto glob = compile_path_glob(pattern, !args.case_sensitive.value_or(false));
    if (!glob)
        return std::unexpected("glob invalide : " + glob.error());
    bool include_dirs = args.include_dirs.value_or(false);

    // Each walk thread keeps what it found with the entry's place in the sequential walk, so
    // that the newest-first order breaks ties in walk order whichever thread saw the entry.
    struct Found {
        FileListEntry entry;
        std::vector<uint32_t> place;
    };
    unsigned threads = walk_thread_count();
    std::vector<std::vector<Found>> found(threads);
    WalkSettings settings;
    settings.keep_entry = [](std::string_view name) { return !is_skipped_dir_name(name); };
    walk_folder_parallel(start, settings, threads, [&](WalkEntry const& e, WalkPlace const& at) {
        if (has_skipped_component(e.path(), start) || fs_permissions::lies_in_secret_folder(e.path()))
            return true;
        if (e.is_symlink) {
            auto target = fs_permissions::canonicalize_strict(e.path());
            if (!target || !fs_permissions::path_starts_with(*target, *canonical_start))
                return true;
        }
        struct stat st;
        if (::fstatat(e.dir_fd, std::string(e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        bool is_dir = S_ISDIR(st.st_mode);
        if (is_dir && !include_dirs)
            return true;
        if (!is_dir && fs_permissions::is_secret_location_file_name(e.name))
            return true;
        auto rel = relative_path_text(e.path(), start, '/');
        if (!glob->matches(rel))
            return true;
        found[at.worker].push_back(
            { { std::move(rel), st.st_mtime < 0 ? 0 : static_cast<uint64_t>(st.st_mtime), is_dir }, at.key() });
        return true;
    });
    std::vector<Found> all;
    size_t count = 0;
    for (auto const& part : found)
        count += part.size();
    all.reserve(count);
    for (auto& part : found)
        std::move(part.begin(), part.end(), std::back_inserter(all));
    auto newer = [](Found const& a, Found const& b) {
        if (a.entry.mtime != b.entry.mtime)
            return a.entry.mtime > b.entry.mtime;
        return a.place < b.place;
    };
    auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(limit, all.size()));
    std::partial_sort(all.begin(), end, all.end(), newer);
    FileListing kept;
    kept.truncated = end != all.end();
    kept.entries.reserve(static_cast<size_t>(end - all.begin()));
    for (auto it = all.begin(); it != end; ++it)
        kept.entries.push_back(std::move(it->entry));
    return kept;
}

std::string serialize_file_list_entry(FileListEntry const& entry)
{
    return entry_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string list_entries_to_json(std::vector<FileListEntry> const& entries, bool truncated)
{
    auto rows = nlohmann::ordered_json::array();
    for (auto const& e : entries)
        rows.push_back(entry_json(e));
    if (truncated && !rows.empty())
        rows.back()["truncated"] = true;
    return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zv::tools
