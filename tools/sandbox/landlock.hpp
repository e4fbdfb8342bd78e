#pragma once
// Landlock as the kernel offers it, including the network rules newer than the system headers.
#include <string>
#include <vector>

namespace zv::sandbox {

int landlock_abi();

// Restricts writes to beneath `dirs` and to the files `files`; with `deny_tcp_connect`, every
// TCP connection. Returns an error text, empty on success.
std::string apply_landlock(bool confine_fs, std::vector<std::string> const& dirs, std::vector<std::string> const& files,
    bool deny_tcp_connect);

// Blocks creating IPv4 and IPv6 sockets (EPERM).
std::string apply_seccomp_network_block();

} // namespace zv::sandbox
