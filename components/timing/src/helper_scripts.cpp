/*
 * Finds a helper script beside the executable or, on the internal channel, in the source tree. A
 * candidate counts only if nobody but the current user or root can change it or a folder above it.
 * When none qualifies, the lookup tells a missing script from one with loose permissions, and
 * helper_missing_text words that for the user.
 */
#include <timing/backend.hpp>
#include <timing/helper_scripts.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace zv::timing {

HelperPlaces real_helper_places()
{
    HelperPlaces places;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        places.beside_exe = exe.parent_path() / "scripts";
    if (is_internal_channel())
        places.source_tree = std::filesystem::path(ZV_SOURCE_SCRIPTS_DIR);
    return places;
}

bool only_owner_can_change(std::filesystem::path const& path)
{
    std::error_code ec;
    // Links are resolved first, so the walk checks the folders that really hold the file.
    auto real = std::filesystem::canonical(path, ec);
    if (ec)
        return false;
    uid_t me = ::geteuid();
    for (auto at = real;; at = at.parent_path()) {
        struct stat st { };
        if (::stat(at.c_str(), &st) != 0)
            return false;
        if (st.st_uid != me && st.st_uid != 0)
            return false;
        // In a sticky folder such as /tmp, other users cannot rename or remove entries they do not
        // own, so its write bits are accepted.
        bool sticky_dir = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky_dir)
            return false;
        if (at == at.parent_path())
            return true;
    }
}

HelperLookup find_helper_script(HelperPlaces const& places, std::string_view file_name)
{
    HelperLookup found;
    for (auto const& folder : { places.beside_exe, places.source_tree }) {
        if (!folder)
            continue;
        auto candidate = *folder / file_name;
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec))
            continue;
        if (only_owner_can_change(candidate)) {
            found.script = candidate;
            found.too_open = false;
            return found;
        }
        // Remembered while the search goes on; an acceptable script in the next folder clears it.
        found.too_open = true;
    }
    return found;
}

std::string helper_missing_text(
    std::string_view lead, HelperPlaces const& places, std::string_view file_name, bool too_open)
{
    auto fixed = places.source_tree ? (*places.source_tree / file_name)
                                    : (std::filesystem::path(ZV_SOURCE_SCRIPTS_DIR) / file_name);
    std::string text = std::string(lead) + fixed.string();
    if (too_open)
        text += " (droits trop larges)";
    return text;
}

} // namespace zv::timing
