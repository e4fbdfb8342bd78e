#pragma once
// Finds the web views' content processes under /proc and keeps the content-process registry in
// step with them. WebKitGTK gives no process id for a view: its web processes are our
// descendants (through bwrap when the sandbox is on), found by parent id. Each view is told by
// our web process module which process serves it (its pid namespace, its pid there, its start
// time), and that process is the view's; without the module, a process is given to a window only
// when it can be no other's: the one new process while only one window lacks one.
#include <freeze_blackbox/freeze_blackbox.hpp>
#include <shell/window.hpp>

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

// An open window with a web view, and what its web process said of itself, if it spoke.
struct OpenView {
    std::string label;
    std::optional<shell::WebProcessIdentity> identity;
};

// The live process under `proc_root` that `identity` describes: same start time, same pid
// namespace, same pid in it (the last `NSpid` entry).
std::optional<ProcStat> find_identified(
    std::filesystem::path const& proc_root, std::vector<ProcStat> const& candidates, shell::WebProcessIdentity const& identity);

// Keeps the registry matched to the open windows. A window that names its process gets that one.
// When no window names any (the module is missing), a window keeps its process while that
// process (its pid and start time) lives, and when exactly one open window has no process and
// exactly one live process is unclaimed, that window takes it; otherwise none of them is given
// one (no reading, no remedy) rather than a guess. A process dropped from the registry by
// someone else (a remedy that killed it) is never taken back.
class WebcontentTracker {
public:
    WebcontentTracker(std::filesystem::path proc_root, uint32_t self_pid);
    // `open`: the windows with a web view now. Replaces the registry's entries.
    void refresh(std::vector<OpenView> const& open);

private:
    struct Held {
        std::string label;
        ProcStat process;
    };
    void publish(std::vector<Held> held);
    std::filesystem::path m_proc_root;
    uint32_t m_self_pid;
    std::vector<Held> m_held;
    std::vector<std::pair<uint32_t, uint64_t>> m_dropped;
};

} // namespace zv::freeze_blackbox
