#include <tools/files/file_listing.hpp>

#include "glob.hpp"
#include "relative_path.hpp"
#include "walker.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/path_text.hpp>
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

std::expected<std::vector<FileListEntry>, std::string> list_matching_files(ListFilesArgs const& args)
{
    fs::path start { args.project_path };
    std::error_code ec;
    auto invalid = std::unexpected("project_path invalide : " + args.project_path);
    if (args.project_path.empty() || !fs::is_directory(start, ec))
        return invalid;
    auto canonical_start = fs_permissions::canonicalize_strict(start);
    if (!canonical_start)
        return invalid;

    std::string pattern = args.pattern.value_or("**/*");
    if (pattern.starts_with('/'))
        return std::unexpected(std::string(k_absolute_pattern_refused));
    uint64_t limit = args.limit ? std::min(*args.limit, k_max_limit) : k_default_limit;
    auto glob = Glob::compile(pattern, { !args.case_sensitive.value_or(false), false, false });
    if (!glob)
        return std::unexpected("glob invalide : " + glob.error());
    bool include_dirs = args.include_dirs.value_or(false);

    std::vector<FileListEntry> kept;
    WalkSettings settings;
    settings.keep_entry = [](std::string_view name) { return !is_skipped_dir_name(name); };
    walk_folder(start, settings, [&](WalkEntry const& e) {
        if (has_skipped_component(e.path, start))
            return true;
        if (e.is_symlink) {
            auto target = fs_permissions::canonicalize_strict(e.path);
            if (!target || !fs_permissions::path_starts_with(*target, *canonical_start))
                return true;
        }
        struct stat st;
        if (::fstatat(e.dir_fd, std::string(e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        bool is_dir = S_ISDIR(st.st_mode);
        if (is_dir && !include_dirs)
            return true;
        auto rel = relative_path_text(e.path, start, '/');
        if (!glob->matches(rel))
            return true;
        kept.push_back({ std::move(rel), st.st_mtime < 0 ? 0 : static_cast<uint64_t>(st.st_mtime), is_dir });
        return true;
    });
    std::stable_sort(kept.begin(), kept.end(), [](auto const& a, auto const& b) { return a.mtime > b.mtime; });
    if (kept.size() > limit)
        kept.resize(limit);
    return kept;
}

std::string serialize_file_list_entry(FileListEntry const& entry)
{
    return entry_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string list_entries_to_json(std::vector<FileListEntry> const& entries)
{
    auto rows = nlohmann::ordered_json::array();
    for (auto const& e : entries)
        rows.push_back(entry_json(e));
    return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zv::tools
