/*
 * Bounds a command's processes and memory through the cgroup file system, in either version.
 * make_command_cgroups pairs /proc/self/cgroup with /proc/self/mountinfo to find where this
 * process lies, makes a child folder wherever a bound is still missing, and reports which bounds
 * took hold. The folders it returns go to command_cgroups_ran_out_of_memory, which must read them
 * before remove_command_cgroups deletes them. inherited_process_bound stands apart and only reads.
 */
#include "command_cgroup.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zv::tools {

namespace {

    // A folder's name is this prefix, the maker's process id, a hyphen and a counter.
    // remove_abandoned_siblings reads the id back from it, so the two must change together.
    constexpr char k_prefix[] = "zv-command-";

    bool write_file(std::filesystem::path const& path, std::string const& text)
    {
        std::ofstream out(path);
        out << text;
        // The text sits in the stream's buffer until now; without the flush, a value the kernel
        // rejects would still look written.
        out.flush();
        return static_cast<bool>(out);
    }

    // A file that cannot be opened reads as empty, which callers take as no controllers or no
    // kills.
    std::string read_file(std::filesystem::path const& path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Matches whole words only: with separators on both sides, "cpu" is not found in "cpuset".
    // Commas, spaces and the line break that ends a kernel file all become the separator first.
    bool has_word(std::string const& list, std::string const& word, char separator)
    {
        std::string padded = separator + list + separator;
        for (auto& c : padded)
            if (c == '\n' || c == ' ' || c == ',')
                c = separator;
        return padded.find(separator + word + separator) != std::string::npos;
    }

    // For version 2 only `v2` is set, since its controllers are known only once a child exists.
    // `pids` and `memory` describe version 1 mounts.
    struct OwnFolder {
        std::filesystem::path path;
        bool v2 { false };
        bool pids { false };
        bool memory { false };
    };

    // This process's cgroups as /proc/self/cgroup lists them: controllers (none for version 2), path.
    std::vector<std::pair<std::string, std::string>> memberships()
    {
        std::vector<std::pair<std::string, std::string>> out;
        std::ifstream groups("/proc/self/cgroup");
        for (std::string line; std::getline(groups, line);) {
            auto first = line.find(':');
            // Only the first two colons cut, so a path may hold more. "4:memory:/a" gives "memory"
            // and "/a"; "0::/a" gives an empty list and "/a".
            auto second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            out.emplace_back(line.substr(first + 1, second - first - 1), line.substr(second + 1));
        }
        return out;
    }

    // This process's own cgroup folders, one per mounted hierarchy that holds pids or memory (or
    // the unified one).
    std::vector<OwnFolder> own_folders()
    {
        auto memberships = zv::tools::memberships();
        std::vector<OwnFolder> out;
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string id, parent, devices, root, point;
            fields >> id >> parent >> devices >> root >> point;
            // The number of optional fields before this mark varies, so the type can only be
            // located from the mark.
            auto dash = line.find(" - ");
            if (dash == std::string::npos)
                continue;
            std::istringstream tail(line.substr(dash + 3));
            std::string type, source, options;
            tail >> type >> source >> options;
            for (auto const& [controllers, path] : memberships) {
                OwnFolder folder;
                folder.v2 = type == "cgroup2" && controllers.empty();
                if (type == "cgroup" && !controllers.empty()) {
                    // The mount and the membership must both name the controller; otherwise the
                    // path belongs to another hierarchy.
                    folder.pids = has_word(options, "pids", ',') && has_word(controllers, "pids", ',');
                    folder.memory = has_word(options, "memory", ',') && has_word(controllers, "memory", ',');
                }
                if (!folder.v2 && !folder.pids && !folder.memory)
                    continue;
                auto relative = path;
                // A mount may show only part of the hierarchy. With root "/a", path "/a/b" and the
                // mount at "/m", the folder is "/m/b".
                if (root != "/" && relative.starts_with(root))
                    relative = relative.substr(root.size());
                folder.path = point + (relative == "/" ? "" : relative);
                out.push_back(folder);
            }
        }
        return out;
    }

    // Those left by a run that ended without removing them: named after a process that is gone
    // (a cgroup still holding a process refuses to go anyway). This run's own, made but not yet
    // joined, stay.
    void remove_abandoned_siblings(std::filesystem::path const& folder)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        while (dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, k_prefix, sizeof k_prefix - 1) != 0)
                continue;
            long pid = std::strtol(entry->d_name + sizeof k_prefix - 1, nullptr, 10);
            // Signal 0 only probes. ESRCH alone proves the process gone; a refusal for lack of
            // permission means it exists, so its folder stays.
            if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                (void)::rmdir((folder / entry->d_name).c_str());
        }
        ::closedir(dir);
    }

    // The result speaks for the memory bound alone; the swap writes may fail without changing it.
    bool set_memory(std::filesystem::path const& cgroup, bool v2, uint64_t bytes)
    {
        auto value = std::to_string(bytes);
        if (v2) {
            // Swap would let the command hold more than its bound.
            (void)write_file(cgroup / "memory.swap.max", "0");
            return write_file(cgroup / "memory.max", value);
        }
        // This limit goes first because the kernel refuses a memory-plus-swap limit lower than the
        // memory limit.
        if (!write_file(cgroup / "memory.limit_in_bytes", value))
            return false;
        if (std::filesystem::exists(cgroup / "memory.memsw.limit_in_bytes"))
            (void)write_file(cgroup / "memory.memsw.limit_in_bytes", value);
        return true;
    }

    uint64_t oom_kills(std::filesystem::path const& cgroup)
    {
        // Version 2 counts kills in the first file, version 1 in the second; the one that is
        // absent reads as empty.
        for (char const* name : { "memory.events", "memory.oom_control" }) {
            std::istringstream in(read_file(cgroup / name));
            std::string key;
            uint64_t value = 0;
            while (in >> key >> value)
                if (key == "oom_kill")
                    return value;
        }
        return 0;
    }

} // namespace

CommandCgroups make_command_cgroups(uint64_t processes, uint64_t memory_bytes)
{
    // Shared by all threads, so two commands started at once get different names.
    static std::atomic<uint64_t> counter { 0 };
    CommandCgroups out;
    if (processes == 0 && memory_bytes == 0)
        return out;
    auto name = std::string(k_prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    for (auto const& own : own_folders()) {
        // Each bound is set once, in the first folder that accepts it. On version 1 the two may
        // land in separate hierarchies, and then two folders are returned.
        bool wants_pids = processes && !out.processes && (own.v2 || own.pids);
        bool wants_memory = memory_bytes && !out.memory && (own.v2 || own.memory);
        if (!wants_pids && !wants_memory)
            continue;
        remove_abandoned_siblings(own.path);
        auto cgroup = own.path / name;
        if (::mkdir(cgroup.c_str(), 0755) != 0)
            continue;
        // Version 2 offers in a child only the controllers its parent hands down.
        auto offered = own.v2 ? read_file(cgroup / "cgroup.controllers") : std::string();
        bool pids = wants_pids && (!own.v2 || has_word(offered, "pids", ' '))
            && write_file(cgroup / "pids.max", std::to_string(processes));
        bool memory
            = wants_memory && (!own.v2 || has_word(offered, "memory", ' ')) && set_memory(cgroup, own.v2, memory_bytes);
        // A folder that carries no bound is removed at once, and the next hierarchy is tried.
        if (!pids && !memory) {
            (void)::rmdir(cgroup.c_str());
            continue;
        }
        out.processes = out.processes || pids;
        out.memory = out.memory || memory;
        out.folders.push_back(cgroup);
    }
    return out;
}

// Looks under the usual /sys/fs/cgroup paths rather than the mount table, and gives no value when
// no level holds a number.
std::optional<uint64_t> inherited_process_bound()
{
    std::optional<uint64_t> lowest;
    for (auto const& [controllers, path] : memberships()) {
        std::filesystem::path base = controllers.empty() ? "/sys/fs/cgroup"
            : has_word(controllers, "pids", ',')         ? "/sys/fs/cgroup/pids"
                                                         : "";
        if (base.empty())
            continue;
        // Climbs from this process's cgroup to the base, since a bound on any ancestor applies as
        // well: 100 below and 50 above give 50. relative_path() drops the leading slash, without
        // which the join would discard the base.
        for (auto at = base / std::filesystem::path(path).relative_path();; at = at.parent_path()) {
            std::ifstream in(at / "pids.max");
            uint64_t value = 0;
            // An unlimited level holds the word "max", which fails to parse and is passed over.
            if (in >> value)
                lowest = std::min(lowest.value_or(value), value);
            if (at == base || at == at.parent_path())
                break;
        }
    }
    return lowest;
}

bool command_cgroups_ran_out_of_memory(std::vector<std::filesystem::path> const& folders)
{
    for (auto const& folder : folders)
        if (oom_kills(folder) > 0)
            return true;
    return false;
}

void remove_command_cgroups(std::vector<std::filesystem::path> const& folders)
{
    for (auto const& folder : folders) {
        // Waits up to about one second per folder, then gives up without an error. A folder
        // already gone counts as removed.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (::rmdir(folder.c_str()) == 0 || errno == ENOENT)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

} // namespace zv::tools
