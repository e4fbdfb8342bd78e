#pragma once
// Landlock as the kernel offers it, past what the system headers know: the ruleset attribute with
// network rules (ABI 4) and scopes (ABI 6), and the rights newer than the headers.
#include <cstddef>
#include <cstdint>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::landlock {

struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

inline constexpr uint64_t k_access_fs_refer = 1ULL << 13;
inline constexpr uint64_t k_access_fs_truncate = 1ULL << 14;
inline constexpr uint64_t k_access_fs_ioctl_dev = 1ULL << 15;
inline constexpr uint64_t k_access_net_bind_tcp = 1ULL << 0;
inline constexpr uint64_t k_access_net_connect_tcp = 1ULL << 1;
inline constexpr uint64_t k_scope_abstract_unix_socket = 1ULL << 0;
inline constexpr uint64_t k_scope_signal = 1ULL << 1;

// The kernel's Landlock version, 0 where it has none (or a filter hides it).
inline int abi()
{
    long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
}

// How much of RulesetAttr a kernel of `abi` reads.
inline size_t ruleset_attr_size(int abi)
{
    return abi >= 6 ? sizeof(RulesetAttr) : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
}

} // namespace zv::landlock
