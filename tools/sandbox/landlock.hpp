#pragma once
// Landlock as the kernel offers it, including the network rules and scopes newer than the system headers.
#include "policy.hpp"

#include <string>

namespace zv::sandbox {

int landlock_abi();

// Writes only beneath the policy's writable folders and files (never beneath a hidden or kept
// path); reads of files everywhere but the hidden paths; no TCP at all (ABI 4); no signal and no
// abstract unix socket out of the domain (ABI 6). Returns an error text, empty on success.
std::string apply_landlock(Policy const& policy);

} // namespace zv::sandbox
