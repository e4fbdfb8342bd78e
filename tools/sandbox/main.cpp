// zv-sandbox: confines one command in layers, then execs it.
//   zv-sandbox [--write DIR]... [--write-file FILE]... [--read-file FILE]... [--hide PATH]... [--keep PATH]...
//              [--seal PATH]... [--cgroup DIR]... [--limit-processes N] [--limit-memory BYTES] [--limit-file-size BYTES]
//              [--record FILE] [--without bwrap|landlock|seccomp|guard]... [--bwrap PROGRAM] -- PROGRAM ARGS...
// Outer layer: bubblewrap (read-only root, private network, PID and IPC namespaces), which runs
// this launcher again inside with --inner. Inner layers: Landlock and the seccomp filter. Every
// layer not turned off is applied or the launcher exits with 125 without running anything.
#include "bwrap.hpp"
#include "landlock.hpp"
#include "policy.hpp"
#include "seal_guard.hpp"
#include "seccomp.hpp"
#include "supervisor.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(std::string const& message)
{
    std::fprintf(stderr, "zv-sandbox: %s\n", message.c_str());
    std::_Exit(125);
}

// A confined root keeps its uid but no capability. With no_new_privs set next, an exec cannot
// give back what is dropped here (it keeps the permitted set at most as it was).
std::string drop_capabilities()
{
    if (::geteuid() == 0) {
        for (int cap = 0; cap <= 63; ++cap)
            if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                return "PR_CAPBSET_DROP " + std::to_string(cap) + ": " + std::strerror(errno);
    }
    (void)prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capset, &header, data) != 0)
        return std::string("capset: ") + std::strerror(errno);
    return {};
}

// Up to and including Landlock; with `kept_ruleset` its rules stay open to be applied once more.
void apply_file_layers(zv::sandbox::Policy const& policy, int* kept_ruleset = nullptr)
{
    if (auto err = zv::sandbox::apply_rlimits(policy.limits); !err.empty())
        fail(err);
    if (auto err = drop_capabilities(); !err.empty())
        fail(err);
    // Without this the confinement could be shed through a set-uid program.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
    if (policy.landlock) {
        if (auto err = zv::sandbox::apply_landlock(policy, kept_ruleset); !err.empty())
            fail(err);
    }
}

void apply_seccomp(zv::sandbox::Policy const& policy, int* listener = nullptr)
{
    if (policy.seccomp) {
        // Without the read-only mounts, a root command owns the system files it would chmod.
        bool owner_calls = !policy.bwrap && ::geteuid() == 0;
        if (auto err = zv::sandbox::apply_seccomp_filter(owner_calls, listener); !err.empty())
            fail(err);
    }
}

// Without the mount layer, the supervisor holds the repository's sealed paths: it takes the
// command's Landlock rules first, since it makes the guarded calls itself, and the command runs
// in a domain nested in its own, from which the supervisor can be neither traced nor signalled.
[[noreturn]] void exec_guarded(zv::sandbox::Policy const& policy, zv::sandbox::SealGuard const& guard, char** command)
{
    int ruleset = -1;
    apply_file_layers(policy, &ruleset);
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0)
        fail(std::string("socketpair: ") + std::strerror(errno));
    zv::sandbox::supervise_in_fork(&guard, channel[0], channel[1]);
    if (auto err = zv::sandbox::restrict_again(ruleset); !err.empty())
        fail(err);
    int listener = -1;
    apply_seccomp(policy, &listener);
    if (!zv::sandbox::send_descriptor(channel[1], listener))
        fail(std::string("sendmsg: ") + std::strerror(errno));
    ::close(listener);
    ::close(channel[1]);
    execvp(command[0], command);
    fail(std::string("exec ") + command[0] + ": " + std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
    zv::sandbox::Policy policy;
    bool inner = false;
    std::vector<std::string> cgroups;
    std::string bwrap_program = "bwrap";
    // Where the supervisor writes the paths it refused.
    std::string record_path;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--inner") {
            inner = true;
            continue;
        }
        bool takes_value = arg == "--write" || arg == "--write-file" || arg == "--read-file" || arg == "--hide"
            || arg == "--keep" || arg == "--seal" || arg == "--unlist" || arg == "--cgroup" || arg == "--bwrap"
            || arg == "--without" || arg == "--limit-processes" || arg == "--limit-memory" || arg == "--limit-file-size"
            || arg == "--record";
        if (!takes_value || i + 1 >= argc)
            fail("argument inconnu : " + arg);
        std::string value = argv[++i];
        bool absolute = !value.empty() && value[0] == '/';
        if (arg == "--write" && absolute)
            policy.write_dirs.push_back(value);
        else if (arg == "--write-file" && absolute)
            policy.write_files.push_back(value);
        else if (arg == "--read-file" && absolute)
            policy.read_files.push_back(value);
        else if (arg == "--hide" && absolute)
            policy.hidden.push_back(value);
        else if (arg == "--keep" && absolute)
            policy.kept.push_back(value);
        else if (arg == "--seal" && absolute)
            policy.sealed.push_back(value);
        else if (arg == "--unlist" && absolute)
            policy.unlisted.push_back(value);
        else if (arg == "--cgroup" && absolute && !inner)
            cgroups.push_back(value);
        else if (arg == "--bwrap")
            bwrap_program = value;
        else if (arg == "--record" && absolute)
            record_path = value;
        else if (arg.starts_with("--limit-") && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos
            && value.size() < 20)
            (arg == "--limit-processes" ? policy.limits.processes
                    : arg == "--limit-memory" ? policy.limits.memory_bytes
                                              : policy.limits.file_bytes)
                = std::stoull(value);
        else if (arg == "--without" && (value == "bwrap" || value == "landlock" || value == "seccomp" || value == "guard"))
            (value == "bwrap"      ? policy.bwrap
                    : value == "landlock" ? policy.landlock
                    : value == "seccomp"  ? policy.seccomp
                                          : policy.seal_guard)
                = false;
        else
            fail("argument inconnu : " + arg + " " + value);
    }
    if (i >= argc)
        fail("aucune commande");
    std::vector<std::string> command(argv + i, argv + argc);

    // The cgroups are joined from outside the mount layer, which shows the cgroup folders read-only.
    for (auto const& cgroup : cgroups)
        if (auto err = zv::sandbox::join_cgroup(cgroup); !err.empty())
            fail(err);
    if (policy.bwrap && !inner) {
        auto args = zv::sandbox::bwrap_arguments(policy, bwrap_program, command);
        if (!args)
            fail(args.error);
        std::vector<char*> bargv;
        for (auto& a : args.argv)
            bargv.push_back(a.data());
        bargv.push_back(nullptr);
        execvp(bargv[0], bargv.data());
        fail("exec " + bwrap_program + ": " + std::strerror(errno));
    }
    // Without a PID namespace a supervisor keeps the command's orphans reachable and ends them.
    if (!policy.bwrap) {
        if (policy.landlock && policy.seccomp && policy.seal_guard && !policy.sealed.empty()
            && zv::sandbox::seal_guard_available()) {
            auto guard = zv::sandbox::SealGuard::from_sealed(policy.sealed);
            // Opened before the command's rules apply, which hide the app's folder holding it.
            if (!record_path.empty())
                guard.record_refusals_to(::open(record_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
            if (!guard.empty())
                exec_guarded(policy, guard, argv + i);
        }
        zv::sandbox::supervise_in_fork();
    }
    apply_file_layers(policy);
    apply_seccomp(policy);
    execvp(command[0].c_str(), argv + i);
    fail("exec " + command[0] + ": " + std::strerror(errno));
}
