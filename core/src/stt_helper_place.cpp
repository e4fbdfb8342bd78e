/*
 * Finds the speech helper's executable, lists the folders that hold its name and its file, and
 * opens it after checks. locate_stt_helper gives both the name as found and the path with links
 * resolved; the other two functions work from that pair.
 */
#include <core/stt_helper_place.hpp>

#include <core/utf8.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace fs = std::filesystem;

namespace {

    // stat follows links, so a link whose target is gone counts as absent.
    bool has_entry(fs::path const& path)
    {
        struct stat st { };
        return ::stat(path.c_str(), &st) == 0;
    }

    std::optional<fs::path> real_path(fs::path const& path)
    {
        char buf[PATH_MAX];
        if (!::realpath(path.c_str(), buf))
            return std::nullopt;
        return fs::path(buf);
    }

    Result<SttHelperPlace> place_of(fs::path const& named, std::string const& missing)
    {
        auto resolved = real_path(named);
        if (!resolved)
            return make_error(missing);
        return SttHelperPlace { named, *resolved };
    }

    // The folder the name lies in, itself resolved: the link in it stays a name of that folder.
    fs::path folder_of_name(fs::path const& named)
    {
        auto parent = named.parent_path();
        return real_path(parent).value_or(parent.lexically_normal());
    }

} // namespace

Result<SttHelperPlace> locate_stt_helper(std::vector<fs::path> const& executables)
{
    // A valid UTF-8 value settles the search: if it fails, the error is returned and the
    // executables' folders are not tried.
    if (char const* raw = std::getenv("ZENTROVA_STT_LOCAL_BIN"); raw && is_valid_utf8(raw)) {
        std::string bin = raw;
        // A relative name would be found from whatever folder the app runs in, maybe a project.
        if (!bin.empty() && !fs::path(bin).is_absolute())
            return make_error("local-stt helper not taken from a relative ZENTROVA_STT_LOCAL_BIN=" + bin);
        std::string missing = "local-stt helper not found at ZENTROVA_STT_LOCAL_BIN=" + bin;
        if (!has_entry(bin))
            return make_error(missing);
        return place_of(bin, missing);
    }
    // The first folder with an entry of that name decides, even if resolving it then fails.
    for (auto const& exe : executables) {
        if (exe.empty() || !exe.has_parent_path())
            continue;
        auto candidate = exe.parent_path() / k_stt_helper_file_name;
        if (has_entry(candidate))
            return place_of(candidate, "local-stt helper not found at " + candidate.string());
    }
    return make_error("local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install "
        + std::string(k_stt_helper_file_name) + " next to Zentrova");
}

// With /usr/local/bin/h linked to /opt/h/h, both /usr/local/bin and /opt/h are returned; without a
// link the folder appears once.
std::vector<fs::path> stt_helper_kept_folders(SttHelperPlace const& place)
{
    auto name_folder = folder_of_name(place.named);
    auto file_folder = place.resolved.parent_path();
    if (name_folder == file_folder)
        return { file_folder };
    return { name_folder, file_folder };
}

// On success the caller owns the open descriptor and must close it. The checks use fstat on it, so
// they describe the file that was opened even if the path changes meanwhile.
Result<int> judge_stt_helper(SttHelperPlace const& place)
{
    std::string const refused = "helper local-stt refusé : ";
    // The path is already resolved, so a link in its last place appeared later, and O_NOFOLLOW
    // refuses it.
    int fd = ::open(place.resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return make_error(refused + place.resolved.string() + " illisible : " + std::strerror(errno));
    struct stat st { };
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::string(" illisible : ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = " n'est pas un fichier ordinaire";
    else if (st.st_nlink != 1)
        why = " a d'autres noms (liens physiques), par lesquels une commande confinée pourrait le réécrire";
    // The reason is built before the close, which could change errno.
    if (!why.empty()) {
        ::close(fd);
        return make_error(refused + place.resolved.string() + why);
    }
    return fd;
}

} // namespace zv
