#pragma once
// Finds the web views' content processes under /proc and keeps the content-process registry in
// step with them. WebKitGTK gives no process id for a view: its web processes are our
// descendants (through bwrap when the sandbox is on), found by parent id. A process is given to
// a window only when it can be no other's: the one new process while only one window lacks one.
#include <freeze_blackbox/freeze_blackbox.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::freeze_blackbox {

// WebKit's web process as the kernel names it (comm keeps 15 bytes).
inline constexpr char const* k_web_process_comm = "WebKitWebProces";

struct ProcStat {
    uint32_t pid {};
    uint32_t ppid {};
    char state {};
    std::string comm;
    uint64_t start_ticks {}; // since boot: with the pid, tells a process from a later one reusing its id
};

// One `<root>/<pid>/stat` file; nothing when it is missing or malformed.
std::optional<ProcStat> read_proc_stat(std::filesystem::path const& stat_file);

// Live descendants of `ancestor` under `proc_root` named `comm`, oldest first.
std::vector<ProcStat> find_descendants_named(
    std::filesystem::path const& proc_root, uint32_t ancestor, std::string const& comm);

// Keeps the registry matched to the open windows. A window keeps its process while that process
// (its pid and start time) lives. When exactly one open window has no process and exactly one
// live process is unclaimed, that window takes it; otherwise, two windows opened or restarted
// together, none of them is given one (no reading, no remedy) rather than a guess. A process
// dropped from the registry by someone else (a remedy that killed it) is never taken back.
class WebcontentTracker {
public:
    WebcontentTracker(std::filesystem::path proc_root, uint32_t self_pid);
    // `open_labels`: the windows with a web view now. Replaces the registry's entries.
    void refresh(std::vector<std::string> const& open_labels);

private:
    struct Held {
        std::string label;
        ProcStat process;
    };
    std::filesystem::path m_proc_root;
    uint32_t m_self_pid;
    std::vector<Held> m_held;
    std::vector<std::pair<uint32_t, uint64_t>> m_dropped;
};

} // namespace zv::freeze_blackbox
