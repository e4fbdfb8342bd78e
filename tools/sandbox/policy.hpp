#pragma once
// What one confined command may touch, as the launcher's arguments state it.
#include "limits.hpp"

#include <string>
#include <vector>

namespace zv::sandbox {

struct Policy {
    std::vector<std::string> write_dirs;
    std::vector<std::string> write_files;
    // Files and folders visible read-only even where the outer layer hides the folder around
    // them; a hidden path inside stays hidden.
    std::vector<std::string> read_files;
    // Secret locations: neither read nor written.
    std::vector<std::string> hidden;
    // Readable but never written, even inside a writable folder (switches, start-up files).
    std::vector<std::string> kept;
    // Read-only inside a writable folder that stays writable around them (a repository's own
    // configuration and hooks): the mount layer holds them, else the supervisor's guard.
    std::vector<std::string> sealed;
    // Folders listed without the names of the hidden entries in them (the configuration roots).
    // Only the mount layer can hold them.
    std::vector<std::string> unlisted;
    Limits limits;
    bool bwrap { true };
    bool landlock { true };
    bool seccomp { true };
    // Without the mount layer, the supervisor holds the sealed paths (seal_guard.hpp).
    bool seal_guard { true };
};

// True when `path` is `root` or lies beneath it (both absolute and normal).
bool is_within(std::string const& path, std::string const& root);

// What must stay unwritable in or around the writable folder `dir`: the kept paths, and the
// hidden ones beneath it. A writable folder the plan put inside a hidden one (the command's own
// temporary folder in the hidden runtime folder) is granted all the same.
std::vector<std::string> unwritable_for(Policy const& policy, std::string const& dir);

} // namespace zv::sandbox
