#include "seccomp.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

namespace zv::sandbox {

std::string apply_seccomp_filter(bool owner_calls, int* listener)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        return "seccomp_init";
    auto const deny = SCMP_ACT_ERRNO(EPERM);
    int rc = 0;
    auto add = [&](int syscall, unsigned count, scmp_arg_cmp const* args) {
        if (rc == 0)
            rc = seccomp_rule_add_array(ctx, deny, syscall, count, args);
    };
    // Every socket, IP, netlink, packet or unix alike: a pathname or abstract unix socket reaches
    // the user's services (session bus, agents) as surely as TCP reaches the network.
    add(SCMP_SYS(socket), 0, nullptr);
    scmp_arg_cmp not_unix = SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(AF_UNIX));
    add(SCMP_SYS(socketpair), 1, &not_unix);
    // io_uring makes sockets and opens files past this filter.
    for (int call : { SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register) })
        add(call, 0, nullptr);
    // The user's key rings hold other programs' secrets.
    for (int call : { SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key) })
        add(call, 0, nullptr);
    for (unsigned long request : { static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX) }) {
        scmp_arg_cmp is_request = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffULL, static_cast<scmp_datum_t>(request));
        add(SCMP_SYS(ioctl), 1, &is_request);
    }
    // Nested user namespaces open kernel code to an unprivileged command.
    scmp_arg_cmp new_user = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER);
    add(SCMP_SYS(unshare), 1, &new_user);
    add(SCMP_SYS(clone), 1, &new_user);
    if (rc == 0)
        rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0, nullptr);
    if (owner_calls) {
        for (char const* name : { "chmod", "fchmod", "fchmodat", "fchmodat2", "setxattr", "lsetxattr", "fsetxattr",
                 "setxattrat", "removexattr", "lremovexattr", "fremovexattr", "removexattrat" }) {
            int call = seccomp_syscall_resolve_name(name);
            if (call != __NR_SCMP_ERROR)
                add(call, 0, nullptr);
        }
        // Setting the current time stays possible (touch); given times are refused.
        scmp_arg_cmp times_given_1 = SCMP_A1(SCMP_CMP_NE, 0);
        scmp_arg_cmp times_given_2 = SCMP_A2(SCMP_CMP_NE, 0);
        add(SCMP_SYS(utime), 1, &times_given_1);
        add(SCMP_SYS(utimes), 1, &times_given_1);
        add(SCMP_SYS(futimesat), 1, &times_given_2);
        add(SCMP_SYS(utimensat), 1, &times_given_2);
    }
    if (listener) {
        // The calls that create, rename, link, truncate or open to write go to the supervisor.
        auto notify = [&](char const* name, unsigned count, scmp_arg_cmp const* args) {
            int call = seccomp_syscall_resolve_name(name);
            if (rc == 0 && call != __NR_SCMP_ERROR)
                rc = seccomp_rule_add_array(ctx, SCMP_ACT_NOTIFY, call, count, args);
        };
        for (auto [name, flags_arg] : { std::pair { "open", 1u }, std::pair { "openat", 2u } }) {
            for (auto [mask, value] : { std::pair { O_ACCMODE, O_WRONLY }, std::pair { O_ACCMODE, O_RDWR },
                     std::pair { O_CREAT, O_CREAT }, std::pair { O_TRUNC, O_TRUNC } }) {
                scmp_arg_cmp flags { flags_arg, SCMP_CMP_MASKED_EQ, static_cast<scmp_datum_t>(mask),
                    static_cast<scmp_datum_t>(value) };
                notify(name, 1, &flags);
            }
        }
        for (char const* name : { "creat", "truncate", "mkdir", "mkdirat", "mknod", "mknodat", "symlink", "symlinkat",
                 "link", "linkat", "rename", "renameat", "renameat2" })
            notify(name, 0, nullptr);
        // Its paths sit in a structure the filter cannot read: the C library falls back to openat.
        int openat2 = seccomp_syscall_resolve_name("openat2");
        if (rc == 0 && openat2 != __NR_SCMP_ERROR)
            rc = seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(ENOSYS), openat2, 0, nullptr);
    }
    if (rc == 0)
        rc = seccomp_load(ctx);
    if (rc == 0 && listener) {
        *listener = seccomp_notify_fd(ctx);
        if (*listener < 0)
            rc = *listener;
    }
    seccomp_release(ctx);
    if (rc != 0)
        return std::string("seccomp: ") + std::strerror(-rc);
    return {};
}

} // namespace zv::sandbox
