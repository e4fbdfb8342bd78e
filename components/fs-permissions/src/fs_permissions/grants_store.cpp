/*
 * Keeps one JSON record per project under the home directory, in a file named after the hash of
 * the project path. Loading falls back to a new record whenever the stored one cannot be used. The
 * grant and revoke functions change only the record in memory, so a caller has to load, change and
 * save. Nothing here takes a lock, so callers sharing a project must put those sequences in turn.
 */
#include <fs_permissions/project_grants.hpp>

#include "replace_file.hpp"

#include <algorithm>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <core/crypto_library.hpp>
#include <core/damaged_file.hpp>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <fs_permissions/path_text.hpp>

namespace zv::fs_permissions {

namespace fs = std::filesystem;

namespace {

    std::string sha256_hex(std::string_view text)
    {
        static constexpr char k_hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned char b : sha256(text)) {
            // The high half comes first, so byte 0xA5 becomes "a5".
            out.push_back(k_hex[b >> 4]);
            out.push_back(k_hex[b & 15]);
        }
        return out;
    }

    bool append_unique(std::vector<std::string>& list, std::string_view path)
    {
        if (std::find(list.begin(), list.end(), path) != list.end())
            return false;
        list.emplace_back(path);
        return true;
    }

    bool remove_all_equal(std::vector<std::string>& list, std::string_view path)
    {
        auto removed = std::erase(list, std::string(path));
        return removed > 0;
    }

    // A file that does not read as grants is kept beside for whoever wants to look at it, and
    // the project starts again without grants.
    void set_damaged_file_aside(fs::path const& file)
    {
        auto aside = zv::fs::set_damaged_file_aside(file);
        if (!aside) {
            spdlog::warn("[fs_permissions] damaged grants file {} not set aside: {}", path_text(file), aside.error().message);
            return;
        }
        spdlog::warn("[fs_permissions] damaged grants file set aside as {}; the project has no grants until new ones are given",
            path_text(*aside));
    }

} // namespace

// The path text is hashed as given, so "/w/p" and "/w/p/" name different files. The folder is
// created on demand, which means that even a load can create it.
Result<fs::path> grants_file_path(std::string_view project_path)
{
    auto home = find_home_dir();
    if (!home)
        return make_error("HOME unavailable");
    auto folder = *home / ".kelvra" / "fs_permissions";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            return make_error("mkdir " + path_text(folder) + ": " + ec.message());
    }
    return folder / (sha256_hex(project_path) + ".json");
}

ProjectGrants new_project_grants(std::string_view project_path)
{
    ProjectGrants g;
    g.schema_version = 1;
    g.project_path = std::string(project_path);
    g.created_at = now_utc_iso();
    // Copied rather than read from the clock again, so a new record has equal times.
    g.updated_at = g.created_at;
    return g;
}

ProjectGrants load_project_grants(std::string_view project_path)
{
    auto file = grants_file_path(project_path);
    if (!file)
        return new_project_grants(project_path);
    auto text = zv::fs::read_file(*file);
    // A failed read returns before the set-aside step, so a file that could not be read is left
    // where it is.
    if (!text)
        return new_project_grants(project_path);
    // Text that is not UTF-8 is never parsed; it goes the same way as text that does not parse.
    if (is_valid_utf8(*text)) {
        if (auto record = grants_from_file_text(*text))
            return std::move(*record);
    }
    set_damaged_file_aside(*file);
    return new_project_grants(project_path);
}

Result<void> save_project_grants(ProjectGrants const& grants)
{
    auto file = TRY(grants_file_path(grants.project_path));
    // The target file comes from the record's own project_path, and mode 0600 limits a new file to
    // its owner.
    auto written = replace_file(file, grants_to_file_text(grants), 0600);
    if (!written)
        return make_error("write " + path_text(file) + ": " + written.error());
    return {};
}

void grant_file(ProjectGrants& grants, std::string_view path)
{
    // A repeated grant leaves both the list and updated_at as they were.
    if (append_unique(grants.files, path))
        grants.updated_at = now_utc_iso();
}

void grant_dir(ProjectGrants& grants, std::string_view path)
{
    if (append_unique(grants.dirs, path))
        grants.updated_at = now_utc_iso();
}

bool revoke_file(ProjectGrants& grants, std::string_view path)
{
    // False tells the caller that nothing matched and the record is unchanged, so there is nothing
    // to save.
    if (!remove_all_equal(grants.files, path))
        return false;
    grants.updated_at = now_utc_iso();
    return true;
}

bool revoke_dir(ProjectGrants& grants, std::string_view path)
{
    if (!remove_all_equal(grants.dirs, path))
        return false;
    grants.updated_at = now_utc_iso();
    return true;
}

} // namespace zv::fs_permissions
