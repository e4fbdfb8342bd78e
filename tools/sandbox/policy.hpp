#pragma once
// What one confined command may touch, as the launcher's arguments state it.
#include <string>
#include <vector>

namespace zv::sandbox {

struct Policy {
    std::vector<std::string> write_dirs;
    std::vector<std::string> write_files;
    // Visible read-only even where the outer layer hides the folder around them.
    std::vector<std::string> read_files;
    // Secret locations: neither read nor written.
    std::vector<std::string> hidden;
    // Readable but never written, even inside a writable folder (switches, start-up files).
    std::vector<std::string> kept;
    bool bwrap { true };
    bool landlock { true };
    bool seccomp { true };
};

// True when `path` is `root` or lies beneath it (both absolute and normal).
bool is_within(std::string const& path, std::string const& root);

} // namespace zv::sandbox
