#include "landlock.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::sandbox {

namespace {

    // Layout of the kernel's ruleset attribute since ABI 4 (network rules).
    struct RulesetAttr {
        uint64_t handled_access_fs;
        uint64_t handled_access_net;
    };

    constexpr uint64_t k_access_fs_truncate = 1ULL << 14;
    constexpr uint64_t k_access_net_connect_tcp = 1ULL << 1;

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

    std::string os_error(std::string const& what) { return what + ": " + std::strerror(errno); }

    std::string add_path_rule(int ruleset, std::string const& path, uint64_t rights)
    {
        int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return os_error("open " + path);
        landlock_path_beneath_attr attr {};
        attr.allowed_access = rights;
        attr.parent_fd = fd;
        long rc = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &attr, 0);
        ::close(fd);
        if (rc != 0)
            return os_error("landlock_add_rule " + path);
        return {};
    }

} // namespace

int landlock_abi()
{
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

std::string apply_landlock(
    bool confine_fs, std::vector<std::string> const& dirs, std::vector<std::string> const& files, bool deny_tcp_connect)
{
    int abi = landlock_abi();
    if (abi == 0)
        return "Landlock indisponible";
    if (deny_tcp_connect && abi < 4)
        return "Landlock sans règles réseau (ABI " + std::to_string(abi) + ")";
    RulesetAttr attr {};
    uint64_t rights = write_rights(abi);
    if (confine_fs)
        attr.handled_access_fs = rights;
    if (deny_tcp_connect)
        attr.handled_access_net = k_access_net_connect_tcp;
    size_t size = deny_tcp_connect ? sizeof(RulesetAttr) : sizeof(uint64_t);
    int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0)
        return os_error("landlock_create_ruleset");
    uint64_t file_rights = LANDLOCK_ACCESS_FS_WRITE_FILE | (abi >= 3 ? k_access_fs_truncate : 0);
    if (confine_fs) {
        for (auto const& dir : dirs) {
            if (auto err = add_path_rule(ruleset, dir, rights); !err.empty())
                return err;
        }
        for (auto const& file : files) {
            if (auto err = add_path_rule(ruleset, file, file_rights); !err.empty())
                return err;
        }
        // The device nodes every shell writes to; a missing one is simply not granted.
        for (char const* node : { "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty" }) {
            if (::access(node, F_OK) == 0)
                (void)add_path_rule(ruleset, node, file_rights);
        }
    }
    if (syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        ::close(ruleset);
        return os_error("landlock_restrict_self");
    }
    ::close(ruleset);
    return {};
}

std::string apply_seccomp_network_block()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        return "seccomp_init";
    int rc = 0;
    for (int family : { AF_INET, AF_INET6 }) {
        rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family)));
        if (rc != 0)
            break;
    }
    if (rc == 0)
        rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0)
        return std::string("seccomp: ") + std::strerror(-rc);
    return {};
}

} // namespace zv::sandbox
