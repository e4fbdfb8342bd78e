/*
 * Carries out the permission commands on the stored record of a project. Grant resolves the
 * target, applies the deny-list, then loads, changes and saves the record under the project's
 * lock; revoke does the same without resolving. Evaluate and list take no lock.
 */
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/grant_commands.hpp>
#include <fs_permissions/path_text.hpp>

#include <core/cut_values.hpp>
#include <core/paths.hpp>
#include <map>
#include <memory>
#include <mutex>

namespace zv::fs_permissions {

namespace fs = std::filesystem;

namespace {

    // One lock per project text, so two load-change-save sequences never lose each other's change.
    std::unique_lock<std::mutex> lock_project(std::string_view project_path)
    {
        // Guards the table only and is released before waiting on a project's mutex, so a busy
        // project does not hold up the others.
        static std::mutex table_mutex;
        static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
        std::mutex* m;
        {
            std::lock_guard guard(table_mutex);
            auto& slot = locks[std::string(project_path)];
            if (!slot)
                slot = std::make_unique<std::mutex>();
            // The pointer stays valid once the table is unlocked, because entries are never
            // erased.
            m = slot.get();
        }
        return std::unique_lock(*m);
    }

    // A folder grant of the root, a direct child of the root or the home folder itself opens far
    // more than any one task needs.
    bool is_too_broad_folder(fs::path const& canonical)
    {
        // /home is refused here since its parent is the root; /home/u passes and is refused below
        // only if it is the user's home.
        if (canonical == canonical.root_path() || canonical.parent_path() == canonical.root_path())
            return true;
        if (auto home = find_home_dir()) {
            // The home is resolved as well, or a home reached through a link would not equal the
            // canonical folder.
            if (auto home_canonical = canonicalize_strict(*home); home_canonical && *home_canonical == canonical)
                return true;
        }
        return false;
    }

} // namespace

FsPermissionVerdict fs_permissions_evaluate(std::optional<std::string_view> project_path, std::string_view target_path)
{
    fs::path target { std::string(target_path) };
    // A path that cannot be resolved is judged as given, so the deny-list still sees its names.
    auto resolved = canonicalize_lenient(target).value_or(target);
    return evaluate_path_access(project_path, resolved);
}

Result<ProjectGrants> fs_permissions_grant(GrantInput const& input)
{
    auto resolved = canonicalize_lenient(fs::path(input.target_path));
    if (!resolved)
        return make_error("Path inexistant ou inaccessible : " + input.target_path);
    auto text = path_text(*resolved);
    // Tested on the resolved path, so a harmless-looking link to a secret is refused by what it
    // points to.
    if (on_deny_list(*resolved))
        return make_error(
            "Refus : " + text + " est en deny-list (secrets/credentials). Aucun consent ne peut le lever.");

    // Taken before the load and held until return; locking only around the save would let a second
    // grant start from the old record and drop this one.
    auto lock = lock_project(input.project_path);
    auto grants = load_project_grants(input.project_path);
    if (input.kind == "dir") {
        if (is_too_broad_folder(*resolved))
            return make_error("Refus : " + text + " est un dossier trop large pour être accordé en entier.");
        grant_dir(grants, text);
    } else if (input.kind == "file") {
        grant_file(grants, text);
    } else {
        // Returns before the save, leaving the stored record as it was.
        return make_error("kind invalide : " + cut_with_ellipsis(input.kind) + " (attendu 'file' ou 'dir')");
    }
    TRY(save_project_grants(grants));
    return grants;
}

Result<ProjectGrants> fs_permissions_revoke(
    std::string_view project_path, std::string_view target_path, std::string_view kind)
{
    auto lock = lock_project(project_path);
    auto grants = load_project_grants(project_path);
    bool changed;
    if (kind == "dir")
        changed = revoke_dir(grants, target_path);
    else if (kind == "file")
        changed = revoke_file(grants, target_path);
    else
        return make_error("kind invalide : " + cut_with_ellipsis(kind));
    // Revoking an entry that is not there succeeds: the file is not rewritten and the caller gets
    // the current record.
    if (changed)
        TRY(save_project_grants(grants));
    return grants;
}

// Needs no lock, as saving replaces the file by a rename: a reader gets the old record or the new
// one, not a mix.
ProjectGrants fs_permissions_list(std::string_view project_path) { return load_project_grants(project_path); }

} // namespace zv::fs_permissions
