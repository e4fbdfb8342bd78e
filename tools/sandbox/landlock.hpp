#pragma once
// Landlock as the kernel offers it, including the network rules and scopes newer than the system headers.
#include "policy.hpp"

#include <string>

namespace zv::sandbox {

int landlock_abi();

// Writes only beneath the policy's writable folders and files (never beneath a hidden or kept
// path); reads of files everywhere but the hidden paths; no TCP at all (ABI 4); no signal and no
// abstract unix socket out of the domain (ABI 6). Returns an error text, empty on success.
// With `kept_ruleset`, the rules stay open there for `restrict_again`.
std::string apply_landlock(Policy const& policy, int* kept_ruleset = nullptr);

// The same rules once more, as a domain nested in the first: a process in it can neither trace
// nor signal the one that applied them first. Closes `ruleset`.
std::string restrict_again(int ruleset);

} // namespace zv::sandbox
