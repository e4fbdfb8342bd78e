#include "limits.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace zv::sandbox {

std::string join_cgroup(std::string const& folder)
{
    std::ofstream out(folder + "/cgroup.procs");
    out << "0";
    out.flush();
    if (!out)
        return "cgroup " + folder + " : " + std::strerror(errno);
    return {};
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
