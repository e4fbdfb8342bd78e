#pragma once
// The system-call filter every confined command carries.
#include <string>

namespace zv::sandbox {

// Refuses with EPERM: socket() of any family (a unix socket pair stays possible), socketpair()
// of any other family, io_uring, the kernel key rings, and pushing input into a terminal.
// Returns an error text, empty on success.
std::string apply_seccomp_filter();

} // namespace zv::sandbox
