#include "bwrap.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::sandbox {

namespace {

    constexpr char const* k_scratch_roots[] = { "/tmp", "/var/tmp", "/run" };

    bool exists(std::string const& path, bool* is_dir = nullptr)
    {
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0)
            return false;
        if (is_dir)
            *is_dir = S_ISDIR(st.st_mode);
        return true;
    }

    void cover(std::vector<std::string>& argv, std::string const& path)
    {
        bool dir = false;
        if (!exists(path, &dir))
            return;
        if (dir)
            argv.insert(argv.end(), { "--tmpfs", path });
        else
            argv.insert(argv.end(), { "--ro-bind", "/dev/null", path });
    }

    void bind(std::vector<std::string>& argv, char const* how, std::string const& path)
    {
        argv.insert(argv.end(), { how, path, path });
    }

    // Binds `dir` writable but what lies beneath it in `excluded` read-only: on the way down to an
    // excluded path each sibling is bound on its own, so nothing new appears beside the excluded
    // ones either (the same shape as the Landlock rules).
    void bind_writable_except(std::vector<std::string>& argv, std::string const& dir, std::vector<std::string> const& excluded)
    {
        bool inside = false;
        for (auto const& e : excluded) {
            if (is_within(dir, e))
                return;
            inside = inside || is_within(e, dir);
        }
        if (!inside) {
            bind(argv, "--bind", dir);
            return;
        }
        bind(argv, "--ro-bind", dir);
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return;
        while (dirent* entry = ::readdir(d)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            auto child = dir == "/" ? "/" + std::string(entry->d_name) : dir + "/" + entry->d_name;
            struct stat st { };
            if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            bind_writable_except(argv, child, excluded);
        }
        ::closedir(d);
    }

    // A kept or unlisted folder that holds hidden entries is shown as a fresh read-only folder
    // holding only the others, so that even the hidden ones' names are not listed.
    bool bind_kept_without_hidden(
        std::vector<std::string>& argv, std::string const& dir, Policy const& policy, int depth)
    {
        bool holds_hidden = false;
        for (auto const& h : policy.hidden)
            holds_hidden = holds_hidden || (is_within(h, dir) && h != dir);
        bool dir_is_folder = false;
        if (!holds_hidden || depth > 4 || !exists(dir, &dir_is_folder) || !dir_is_folder)
            return false;
        // Folders bound on their own inside it would be covered.
        for (auto const* list : { &policy.write_dirs, &policy.write_files, &policy.read_files })
            for (auto const& p : *list)
                if (is_within(p, dir))
                    return false;
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return false;
        std::vector<std::string> shown;
        while (dirent* entry = ::readdir(d)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            auto child = dir + "/" + entry->d_name;
            bool hidden = false;
            for (auto const& h : policy.hidden)
                hidden = hidden || h == child;
            if (!hidden)
                shown.push_back(child);
        }
        ::closedir(d);
        argv.insert(argv.end(), { "--tmpfs", dir });
        for (auto const& child : shown) {
            struct stat st { };
            if (::lstat(child.c_str(), &st) != 0)
                continue;
            if (S_ISLNK(st.st_mode)) {
                char target[PATH_MAX];
                ssize_t n = ::readlink(child.c_str(), target, sizeof target - 1);
                if (n > 0)
                    argv.insert(argv.end(), { "--symlink", std::string(target, static_cast<size_t>(n)), child });
                continue;
            }
            // The app writes there meanwhile: a file gone since the listing is left out.
            if (!bind_kept_without_hidden(argv, child, policy, depth + 1))
                bind(argv, "--ro-bind-try", child);
        }
        argv.insert(argv.end(), { "--remount-ro", dir });
        return true;
    }

    // Whether the root bind shows `path` as it is: not under a scratch folder covered above, unless
    // within the home bound again there.
    bool shown_by_root_bind(std::string const& path)
    {
        char const* home = std::getenv("HOME");
        for (char const* root : k_scratch_roots)
            if (is_within(path, root))
                return home && *home == '/' && is_within(home, root) && is_within(path, home);
        return true;
    }

    void policy_flags(std::vector<std::string>& argv, char const* flag, std::vector<std::string> const& values)
    {
        for (auto const& v : values)
            argv.insert(argv.end(), { flag, v });
    }

} // namespace

BwrapCommand bwrap_arguments(Policy const& policy, std::string const& bwrap, std::vector<std::string> const& command)
{
    BwrapCommand out;
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    char cwd[PATH_MAX];
    if (n <= 0 || !::getcwd(cwd, sizeof cwd)) {
        out.error = std::string("chemin du lanceur : ") + std::strerror(errno);
        return out;
    }
    self[n] = 0;
    auto& a = out.argv;
    a = { bwrap, "--die-with-parent", "--new-session", "--unshare-net", "--unshare-pid", "--unshare-ipc", "--cap-drop",
        "ALL", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc" };
    // A root launcher inside needs this one capability to empty the bounding set, then drops it.
    if (::geteuid() == 0)
        a.insert(a.begin() + 8, { "--cap-add", "CAP_SETPCAP" });
    for (char const* root : k_scratch_roots)
        cover(a, root);
    // A home inside a scratch folder (as in tests) stays visible, read-only.
    if (char const* home = std::getenv("HOME"); home && *home == '/') {
        for (char const* root : k_scratch_roots)
            if (is_within(home, root) && exists(home))
                bind(a, "--ro-bind", home);
    }
    for (auto const& h : policy.hidden)
        cover(a, h);
    for (auto const& d : policy.write_dirs)
        bind_writable_except(a, d, unwritable_for(policy, d));
    for (auto const& f : policy.write_files)
        bind(a, "--bind", f);
    for (auto const& f : policy.read_files)
        bind(a, "--ro-bind", f);
    bind(a, "--ro-bind", self);
    auto lies_in = [](std::string const& path, std::vector<std::string> const& roots) {
        for (auto const& r : roots)
            if (is_within(path, r))
                return true;
        return false;
    };
    std::vector<std::string> unlisted;
    for (auto const& k : policy.kept) {
        if (!exists(k))
            continue;
        if (bind_kept_without_hidden(a, k, policy, 0))
            unlisted.push_back(k);
        else
            bind(a, "--ro-bind", k);
    }
    // Only where the command sees the folder read-only as it is: rebuilt inside a writable
    // folder it would turn read-only, and rebuilt inside a covered one it would show again.
    for (auto const& u : policy.unlisted)
        if (!lies_in(u, policy.write_dirs) && !lies_in(u, policy.kept) && !lies_in(u, policy.hidden)
            && shown_by_root_bind(u) && bind_kept_without_hidden(a, u, policy, 0))
            unlisted.push_back(u);
    // Mount points cannot be renamed or removed, so a sealed file cannot be replaced either.
    for (auto const& s : policy.sealed)
        if (exists(s))
            bind(a, "--ro-bind", s);
    // A secret inside a folder bound again above (a project that is the home folder, the kept
    // dot-folder) is covered again.
    for (auto const& h : policy.hidden)
        if (!lies_in(h, unlisted)
            && (lies_in(h, policy.write_dirs) || lies_in(h, policy.read_files) || lies_in(h, policy.kept)))
            cover(a, h);
    a.insert(a.end(), { "--chdir", cwd, "--", self, "--inner" });
    policy_flags(a, "--write", policy.write_dirs);
    policy_flags(a, "--write-file", policy.write_files);
    policy_flags(a, "--read-file", policy.read_files);
    policy_flags(a, "--hide", policy.hidden);
    policy_flags(a, "--keep", policy.kept);
    policy_flags(a, "--seal", policy.sealed);
    for (auto [flag, value] : { std::pair { "--limit-processes", policy.limits.processes },
             std::pair { "--limit-memory", policy.limits.memory_bytes }, std::pair { "--limit-file-size", policy.limits.file_bytes } })
        if (value)
            a.insert(a.end(), { flag, std::to_string(value) });
    if (!policy.landlock)
        a.insert(a.end(), { "--without", "landlock" });
    if (!policy.seccomp)
        a.insert(a.end(), { "--without", "seccomp" });
    a.push_back("--");
    a.insert(a.end(), command.begin(), command.end());
    return out;
}

} // namespace zv::sandbox
