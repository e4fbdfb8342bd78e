#include <core/damaged_file.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zv::fs {

Result<std::filesystem::path> set_damaged_file_aside(std::filesystem::path const& file)
{
    auto const stamp = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (int n = 0;; ++n) {
        auto aside = file;
        aside += ".damaged-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n));
        // Never over an earlier copy: each one is what some user's file was.
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // A file system that cannot refuse to replace: the name is checked first instead.
        if (moved != 0 && errno == EINVAL) {
            if (::access(aside.c_str(), F_OK) == 0)
                continue;
            moved = ::rename(file.c_str(), aside.c_str());
        }
        if (moved == 0)
            return aside;
        if (errno != EEXIST)
            return make_error(std::strerror(errno));
    }
}

} // namespace zv::fs
