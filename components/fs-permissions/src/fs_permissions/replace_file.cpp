/*
 * Replaces a file by way of a temporary one, so that readers find either the old content or the
 * new. The sync and close come before the rename, so a reported write error leaves the target
 * untouched.
 */
#include "replace_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace zv::fs_permissions {

std::expected<void, std::string> replace_file(std::filesystem::path const& path, std::string_view bytes, unsigned mode)
{
    auto fail = [](int err) { return std::unexpected(std::string(std::strerror(err))); };
    thread_local std::mt19937_64 rng { std::random_device {}() };
    auto tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
    // O_EXCL makes the open fail if the name is already taken, instead of writing into that file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first because close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(err);
        }
        done += static_cast<size_t>(n);
    }
    int err = ::fsync(fd) == 0 ? 0 : errno;
    // A sync error takes precedence over a later close error.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return fail(err);
    }
    return {};
}

} // namespace zv::fs_permissions
