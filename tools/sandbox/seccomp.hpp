#pragma once
// The system-call filter every confined command carries.
#include <string>

namespace zv::sandbox {

// Refuses with EPERM: socket() of any family (a unix socket pair stays possible), socketpair()
// of any other family, io_uring, the kernel key rings, pushing input into a terminal, and new
// user namespaces (clone3, whose flags a filter cannot read, answers ENOSYS so that the C
// library falls back to clone). With `owner_calls`, also changing modes, setting given times and
// extended attributes: the guard for a root without the mount layer, which owns the system files.
// With `listener`, the calls that create, rename, link, truncate or open to write wait for a
// supervisor, which reads them from the descriptor put there (see seal_guard.hpp).
// Returns an error text, empty on success.
std::string apply_seccomp_filter(bool owner_calls, int* listener = nullptr);

} // namespace zv::sandbox
