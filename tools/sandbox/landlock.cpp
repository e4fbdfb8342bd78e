#include "landlock.hpp"

#include <core/landlock_kernel.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::sandbox {

namespace {

    using namespace zv::landlock;

    uint64_t write_rights(int abi)
    {
        uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE
            | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
            | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK
            | LANDLOCK_ACCESS_FS_MAKE_SYM;
        if (abi >= 2)
            rights |= LANDLOCK_ACCESS_FS_REFER;
        if (abi >= 3)
            rights |= k_access_fs_truncate;
        return rights;
    }

    // The rights that make sense on a file (the kernel refuses folder rights there).
    uint64_t file_part(uint64_t rights)
    {
        return rights
            & (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE
                | k_access_fs_truncate);
    }

    std::string os_error(std::string const& what) { return what + ": " + std::strerror(errno); }

    std::string add_path_rule(int ruleset, std::string const& path, uint64_t rights)
    {
        int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return os_error("open " + path);
        struct stat st { };
        if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
            rights = file_part(rights);
        landlock_path_beneath_attr attr {};
        attr.allowed_access = rights;
        attr.parent_fd = fd;
        long rc = rights == 0 ? 0 : syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &attr, 0);
        ::close(fd);
        if (rc != 0)
            return os_error("landlock_add_rule " + path);
        return {};
    }

    std::string join(std::string const& dir, char const* name) { return dir == "/" ? "/" + std::string(name) : dir + "/" + name; }

    // Grants `rights` beneath `root` but not beneath any excluded path: on the way down to an
    // excluded path each sibling gets its own rule. Symbolic links get none; their targets are
    // covered where they really lie.
    std::string add_beneath_except(
        int ruleset, std::string const& root, std::vector<std::string> const& excluded, uint64_t rights)
    {
        bool inside = false;
        for (auto const& e : excluded) {
            if (is_within(root, e))
                return {};
            inside = inside || is_within(e, root);
        }
        if (!inside)
            return add_path_rule(ruleset, root, rights);
        DIR* dir = ::opendir(root.c_str());
        if (!dir)
            return os_error("opendir " + root);
        std::string err;
        while (dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
                continue;
            auto child = join(root, entry->d_name);
            struct stat st { };
            if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            err = add_beneath_except(ruleset, child, excluded, rights);
            if (!err.empty())
                break;
        }
        ::closedir(dir);
        return err;
    }

} // namespace

bool is_within(std::string const& path, std::string const& root)
{
    if (root == "/")
        return path.starts_with("/");
    return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

std::vector<std::string> unwritable_for(Policy const& policy, std::string const& dir)
{
    auto out = policy.kept;
    for (auto const& h : policy.hidden)
        if (is_within(h, dir) && h != dir)
            out.push_back(h);
    return out;
}

int landlock_abi() { return zv::landlock::abi(); }

std::string apply_landlock(Policy const& policy, int* kept_ruleset)
{
    int abi = landlock_abi();
    if (abi == 0)
        return "Landlock indisponible";
    uint64_t writes = write_rights(abi);
    RulesetAttr attr {};
    attr.handled_access_fs = writes | LANDLOCK_ACCESS_FS_READ_FILE;
    size_t size = sizeof(uint64_t);
    if (abi >= 4) {
        attr.handled_access_net = k_access_net_bind_tcp | k_access_net_connect_tcp;
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        attr.scoped = k_scope_abstract_unix_socket | k_scope_signal;
        size = sizeof(RulesetAttr);
    }
    int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0)
        return os_error("landlock_create_ruleset");

    auto fail = [&](std::string err) {
        ::close(ruleset);
        return err;
    };
    // Without the mount layer /dev/shm is the host's, shared with every other program.
    auto unreadable = policy.hidden;
    if (!policy.bwrap)
        unreadable.push_back("/dev/shm");
    if (auto err = add_beneath_except(ruleset, "/", unreadable, LANDLOCK_ACCESS_FS_READ_FILE); !err.empty())
        return fail(err);
    for (auto const& dir : policy.write_dirs) {
        // A writable folder is readable too, even one the read rules above left out.
        auto unwritable = unwritable_for(policy, dir);
        if (auto err = add_beneath_except(ruleset, dir, unwritable, writes | LANDLOCK_ACCESS_FS_READ_FILE); !err.empty())
            return fail(err);
    }
    uint64_t file_rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | (abi >= 3 ? k_access_fs_truncate : 0);
    for (auto const& file : policy.write_files) {
        if (auto err = add_path_rule(ruleset, file, file_rights); !err.empty())
            return fail(err);
    }
    for (auto const& path : policy.read_files) {
        std::vector<std::string> inside;
        for (auto const& h : policy.hidden)
            if (is_within(h, path) && h != path)
                inside.push_back(h);
        if (auto err = add_beneath_except(ruleset, path, inside, LANDLOCK_ACCESS_FS_READ_FILE); !err.empty())
            return fail(err);
    }
    // The device nodes every shell writes to; a missing one is simply not granted.
    for (char const* node : { "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty" }) {
        if (::access(node, F_OK) == 0)
            (void)add_path_rule(ruleset, node, file_rights);
    }
    // Named semaphores (Python multiprocessing) live in /dev/shm, terminals in /dev/pts: only
    // where the outer layer gave the command a /dev of its own, since the host's would reach the
    // user's other programs and terminals.
    std::vector<char const*> shared;
    if (policy.bwrap)
        shared = { "/dev/shm", "/dev/pts", "/dev/ptmx" };
    for (char const* node : shared) {
        if (::access(node, F_OK) == 0)
            (void)add_path_rule(ruleset, node, writes);
    }
    if (syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        return fail(os_error("landlock_restrict_self"));
    if (kept_ruleset)
        *kept_ruleset = ruleset;
    else
        ::close(ruleset);
    return {};
}

std::string restrict_again(int ruleset)
{
    auto err = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0 ? std::string() : os_error("landlock_restrict_self");
    ::close(ruleset);
    return err;
}

} // namespace zv::sandbox
