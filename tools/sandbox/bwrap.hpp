#pragma once
// The bubblewrap command line of the outer layer.
#include "policy.hpp"

#include <string>
#include <vector>

namespace zv::sandbox {

struct BwrapCommand {
    std::vector<std::string> argv;
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// bwrap with a read-only root, private /dev, /proc, /tmp, /var/tmp and /run, the policy's
// folders and files bound back, the secret locations covered, new network, PID and IPC
// namespaces and a new session; inside it this launcher again, with --inner.
BwrapCommand bwrap_arguments(Policy const& policy, std::string const& bwrap, std::vector<std::string> const& command);

} // namespace zv::sandbox
