#include <tools/files/project_mentions.hpp>

#include "relative_path.hpp"
#include "walker.hpp"

#include <algorithm>
#include <fs_permissions/path_text.hpp>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    std::string_view parent_key(std::string_view rel)
    {
        auto slash = rel.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    }

    size_t depth(std::string_view rel) { return static_cast<size_t>(std::count(rel.begin(), rel.end(), '/')); }

    void cap_files_per_folder(std::vector<ProjectFileEntry>& entries)
    {
        std::unordered_map<std::string, size_t> counts;
        std::vector<ProjectFileEntry> kept;
        kept.reserve(entries.size());
        for (auto& e : entries) {
            if (!e.is_folder && counts[std::string(parent_key(e.path))]++ >= k_mention_files_per_folder)
                continue;
            kept.push_back(std::move(e));
        }
        entries = std::move(kept);
    }

    // Drops the deepest files first (ties by path) until the total fits; folders always stay.
    void trim_to_total(std::vector<ProjectFileEntry>& entries)
    {
        if (entries.size() <= k_mention_total)
            return;
        size_t excess = entries.size() - k_mention_total;
        std::vector<size_t> files;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].is_folder)
                files.push_back(i);
        std::sort(files.begin(), files.end(), [&](size_t a, size_t b) {
            auto da = depth(entries[a].path), db = depth(entries[b].path);
            if (da != db)
                return da > db;
            return entries[a].path < entries[b].path;
        });
        std::vector<uint8_t> removed(entries.size(), 0);
        for (size_t k = 0; k < std::min(excess, files.size()); ++k)
            removed[files[k]] = 1;
        size_t out = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!removed[i])
                entries[out++] = std::move(entries[i]);
        entries.resize(out);
    }

} // namespace

std::expected<std::vector<ProjectFileEntry>, std::string> list_project_files(std::string_view project_path)
{
    fs::path root { std::string(project_path) };
    std::error_code ec;
    if (project_path.empty() || !fs::is_directory(root, ec))
        return std::unexpected("project_path n'est pas un dossier : " + std::string(project_path));

    std::vector<ProjectFileEntry> entries;
    WalkSettings settings;
    settings.git_rules_everywhere = false;
    walk_folder(root, settings, [&](WalkEntry const& e) {
        if (e.is_symlink || !(e.is_dir || e.is_file))
            return true;
        if (e.name.empty() || !fs_permissions::is_valid_utf8(e.name))
            return true;
        entries.push_back({ relative_path_text(e.path(), root, '/'), e.is_dir, std::string(e.name) });
        return true;
    });
    // std::string compares as unsigned bytes, the order the composer expects.
    std::sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
    cap_files_per_folder(entries);
    trim_to_total(entries);
    return entries;
}

std::string serialize_project_file_list(std::vector<ProjectFileEntry> const& entries)
{
    auto rows = nlohmann::ordered_json::array();
    for (auto const& e : entries)
        rows.push_back({ { "path", e.path }, { "kind", e.is_folder ? "folder" : "file" }, { "basename", e.basename } });
    return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zv::tools
