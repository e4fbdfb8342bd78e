#include "write_replacing.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

std::expected<void, std::string> write_replacing(std::filesystem::path const& path, std::string_view bytes)
{
    auto fail = [](int err) { return std::unexpected(std::string(std::strerror(err))); };
    mode_t mode = 0666; // narrowed by the umask, as a plain create would be
    struct stat st;
    bool had_file = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (had_file)
        mode = st.st_mode & 07777;
    else if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(EISDIR);
    thread_local std::mt19937_64 rng { std::random_device {}() };
    auto tmp = path.parent_path() / ("." + path.filename().string() + ".zv-" + std::to_string(rng()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, had_file ? 0600 : mode);
    if (fd < 0)
        return fail(errno);
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (err == 0 && had_file && ::fchmod(fd, mode) != 0)
        err = errno;
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail(err);
    }
    return {};
}

} // namespace zv::tools
