#include "limits.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zv::sandbox {

namespace {

    bool write_file(std::string const& path, std::string const& text)
    {
        std::ofstream out(path);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    }

    // The folders of this process's own cgroup that hold a pids controller (version 1 or 2).
    std::vector<std::string> own_pids_folders()
    {
        std::vector<std::pair<std::string, std::string>> memberships; // controllers, path
        std::ifstream groups("/proc/self/cgroup");
        for (std::string line; std::getline(groups, line);) {
            auto first = line.find(':');
            auto second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            memberships.emplace_back(line.substr(first + 1, second - first - 1), line.substr(second + 1));
        }
        std::vector<std::string> out;
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string id, parent, devices, root, point;
            fields >> id >> parent >> devices >> root >> point;
            auto dash = line.find(" - ");
            if (dash == std::string::npos)
                continue;
            std::istringstream tail(line.substr(dash + 3));
            std::string type, source, options;
            tail >> type >> source >> options;
            for (auto const& [controllers, path] : memberships) {
                bool v2 = type == "cgroup2" && controllers.empty();
                bool v1 = type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos
                    && ("," + controllers + ",").find(",pids,") != std::string::npos;
                if (!v1 && !v2)
                    continue;
                auto relative = path;
                if (root != "/" && relative.starts_with(root))
                    relative = relative.substr(root.size());
                out.push_back(point + (relative == "/" ? "" : relative));
            }
        }
        return out;
    }

    void remove_empty_siblings(std::string const& folder)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        while (dirent* entry = ::readdir(dir)) {
            // A cgroup still holding a process refuses to go.
            if (std::strncmp(entry->d_name, "zv-cmd-", 7) == 0)
                (void)::rmdir((folder + "/" + entry->d_name).c_str());
        }
        ::closedir(dir);
    }

} // namespace

bool join_pids_cgroup(uint64_t processes)
{
    if (processes == 0)
        return false;
    for (auto const& folder : own_pids_folders()) {
        remove_empty_siblings(folder);
        auto mine = folder + "/zv-cmd-" + std::to_string(::getpid());
        if (::mkdir(mine.c_str(), 0755) != 0 && errno != EEXIST)
            continue;
        if (write_file(mine + "/pids.max", std::to_string(processes)) && write_file(mine + "/cgroup.procs", "0"))
            return true;
        (void)::rmdir(mine.c_str());
    }
    return false;
}

std::string apply_rlimits(Limits const& limits)
{
    auto set = [](int resource, uint64_t value, char const* name) -> std::string {
        if (value == 0)
            return {};
        rlimit current {};
        ::getrlimit(resource, &current);
        rlimit wanted { static_cast<rlim_t>(value), static_cast<rlim_t>(value) };
        // Never above what the command had already.
        if (current.rlim_max != RLIM_INFINITY && current.rlim_max < wanted.rlim_max)
            wanted.rlim_cur = wanted.rlim_max = current.rlim_max;
        if (::setrlimit(resource, &wanted) != 0)
            return std::string("setrlimit ") + name + ": " + std::strerror(errno);
        return {};
    };
    for (auto err : { set(RLIMIT_FSIZE, limits.file_bytes, "RLIMIT_FSIZE"),
             set(RLIMIT_DATA, limits.memory_bytes, "RLIMIT_DATA"), set(RLIMIT_NPROC, limits.processes, "RLIMIT_NPROC") })
        if (!err.empty())
            return err;
    return {};
}

} // namespace zv::sandbox
