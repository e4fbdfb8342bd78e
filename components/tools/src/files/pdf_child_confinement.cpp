#include "pdf_child_confinement.hpp"

#include <core/landlock_kernel.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef ZV_POPPLER_DATA_DIR
#define ZV_POPPLER_DATA_DIR "/usr/share/poppler"
#endif

namespace zv::tools {

namespace {

    std::string os_error(char const* what) { return std::string(what) + ": " + std::strerror(errno); }

    // ---- descriptors ----

    void close_range_or_loop(unsigned first, unsigned last)
    {
        if (first > last)
            return;
        if (::syscall(SYS_close_range, first, last, 0) == 0)
            return;
        long const open_max = std::min(::sysconf(_SC_OPEN_MAX), 1L << 20);
        for (long fd = first; fd <= std::min<long>(last, open_max); ++fd)
            ::close(static_cast<int>(fd));
    }

    // The app's sockets, databases and files stay with the app; the standard three read and
    // write nothing.
    std::string keep_only(std::span<int const> kept)
    {
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0)
            return os_error("open /dev/null");
        for (int fd = 0; fd <= 2; ++fd)
            if (::dup2(null, fd) < 0)
                return os_error("dup2");
        std::vector<int> held(kept.begin(), kept.end());
        std::sort(held.begin(), held.end());
        unsigned from = 3;
        for (int fd : held) {
            if (fd < 3)
                continue;
            close_range_or_loop(from, static_cast<unsigned>(fd) - 1);
            from = std::max(from, static_cast<unsigned>(fd) + 1);
        }
        close_range_or_loop(from, UINT_MAX);
        return {};
    }

    // ---- Landlock ----

    using namespace zv::landlock;

    // Every right the kernel knows is handled, and the one rule grants reading poppler's data
    // (character maps of fonts that are not embedded): no other file opens, whatever its path.
    std::string apply_landlock(int abi)
    {
        RulesetAttr attr {};
        attr.handled_access_fs = k_access_fs_refer - 1; // every right of ABI 1
        if (abi >= 2)
            attr.handled_access_fs |= k_access_fs_refer;
        if (abi >= 3)
            attr.handled_access_fs |= k_access_fs_truncate;
        if (abi >= 5)
            attr.handled_access_fs |= k_access_fs_ioctl_dev;
        if (abi >= 4)
            attr.handled_access_net = k_access_net_bind_tcp | k_access_net_connect_tcp;
        if (abi >= 6)
            attr.scoped = k_scope_abstract_unix_socket | k_scope_signal;
        int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, ruleset_attr_size(abi), 0));
        if (ruleset < 0)
            return os_error("landlock_create_ruleset");
        std::string err;
        if (int data = ::open(ZV_POPPLER_DATA_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC); data >= 0) {
            landlock_path_beneath_attr rule {};
            rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
            rule.parent_fd = data;
            if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
                err = os_error("landlock_add_rule " ZV_POPPLER_DATA_DIR);
            ::close(data);
        }
        if (err.empty() && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
            err = os_error("landlock_restrict_self");
        ::close(ruleset);
        return err;
    }

    // ---- seccomp ----

    bool seccomp_offered() { return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0 || errno != EINVAL; }

    std::string apply_filter(int answer_fd, bool opens_confined)
    {
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
        if (!ctx)
            return "seccomp_init";
        int rc = 0;
        auto rule = [&](uint32_t action, char const* name, std::initializer_list<scmp_arg_cmp> args) {
            int call = seccomp_syscall_resolve_name(name);
            if (rc == 0 && call != __NR_SCMP_ERROR)
                rc = seccomp_rule_add_array(ctx, action, call, static_cast<unsigned>(args.size()), args.begin());
        };
        auto allow = [&](char const* name, std::initializer_list<scmp_arg_cmp> args = {}) { rule(SCMP_ACT_ALLOW, name, args); };
        auto no_exec = [](unsigned arg) { return scmp_arg_cmp { arg, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0 }; };

        // Memory, never executable.
        for (char const* name : { "brk", "munmap", "mremap", "madvise" })
            allow(name);
        allow("mmap", { no_exec(2) });
        allow("mprotect", { no_exec(2) });
        // The parser's own threads, and nothing else it could start.
        allow("clone", { SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD) });
        rule(SCMP_ACT_ERRNO(ENOSYS), "clone3", {}); // its flags lie where a filter cannot read them
        for (char const* name : { "futex", "set_robust_list", "rseq", "sched_yield", "sched_getaffinity", "gettid",
                 "getpid", "exit", "exit_group", "rt_sigprocmask", "rt_sigaction", "rt_sigreturn", "sigaltstack",
                 "clock_gettime", "clock_getres", "gettimeofday", "time", "nanosleep", "clock_nanosleep", "getrandom" })
            allow(name);
        // An abort signals only itself.
        allow("tgkill", { SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())) });
        // What it holds: the document's descriptor and the answer pipe.
        for (char const* name : { "read", "pread64", "readv", "preadv", "lseek", "fstat", "close" })
            allow(name);
        allow("write", { SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(answer_fd)) });
        for (int cmd : { F_GETFD, F_SETFD, F_GETFL })
            allow("fcntl", { SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(cmd)) });
        if (opens_confined) {
            // Opens to read, which Landlock limits to poppler's data folder.
            // O_TMPFILE without the O_DIRECTORY the C library folds into it: folders are read.
            constexpr scmp_datum_t k_writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
            allow("openat", { SCMP_A2(SCMP_CMP_MASKED_EQ, k_writing, 0) });
            allow("open", { SCMP_A1(SCMP_CMP_MASKED_EQ, k_writing, 0) });
            for (char const* name : { "newfstatat", "statx", "getdents64" })
                allow(name);
        } else {
            // Without Landlock nothing is opened at all; a descriptor held is still described.
            allow("newfstatat", { SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH) });
            allow("statx", { SCMP_A2(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH) });
        }
        if (rc == 0)
            rc = seccomp_load(ctx);
        seccomp_release(ctx);
        if (rc != 0)
            return std::string("seccomp: ") + std::strerror(-rc);
        return {};
    }

} // namespace

PdfChildLayers pdf_child_layers() { return { zv::landlock::abi() > 0, seccomp_offered() }; }

std::string confine_pdf_child(std::span<int const> kept)
{
    if (kept.empty())
        return "no answer pipe";
    if (auto err = keep_only(kept); !err.empty())
        return err;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return os_error("no_new_privs");
    int const abi = zv::landlock::abi();
    if (abi > 0)
        if (auto err = apply_landlock(abi); !err.empty())
            return err;
    if (seccomp_offered())
        return apply_filter(kept.front(), abi > 0);
    return {};
}

} // namespace zv::tools
