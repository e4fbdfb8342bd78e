#include "write_replacing.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    std::unexpected<std::string> failure(int err) { return std::unexpected(std::string(std::strerror(err))); }

    // A flushed temporary file beside `path` holding `bytes`, with `mode` set (narrowed by the
    // umask unless `exact_mode`); the error is errno.
    std::expected<std::filesystem::path, int> write_temporary(
        std::filesystem::path const& path, std::string_view bytes, mode_t mode, bool exact_mode)
    {
        thread_local std::mt19937_64 rng { std::random_device {}() };
        auto tmp = path.parent_path() / ("." + path.filename().string() + ".zv-" + std::to_string(rng()) + ".tmp");
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exact_mode ? 0600 : mode);
        if (fd < 0)
            return std::unexpected(errno);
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
        if (err == 0 && exact_mode && ::fchmod(fd, mode) != 0)
            err = errno;
        if (err == 0 && ::fsync(fd) != 0)
            err = errno;
        if (::close(fd) != 0 && err == 0)
            err = errno;
        if (err != 0) {
            ::unlink(tmp.c_str());
            return std::unexpected(err);
        }
        return tmp;
    }

} // namespace

std::expected<void, std::string> write_replacing(std::filesystem::path const& path, std::string_view bytes)
{
    mode_t mode = 0666; // narrowed by the umask, as a plain create would be
    struct stat st;
    bool had_file = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (had_file)
        mode = st.st_mode & 07777;
    else if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return failure(EISDIR);
    auto tmp = write_temporary(path, bytes, mode, had_file);
    if (!tmp)
        return failure(tmp.error());
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp->c_str());
        return failure(err);
    }
    return {};
}

std::expected<bool, std::string> write_new_only(std::filesystem::path const& path, std::string_view bytes)
{
    auto tmp = write_temporary(path, bytes, 0666, false);
    if (!tmp)
        return failure(tmp.error());
    // A link publishes the whole file and refuses a name already taken, link or not.
    int const linked = ::link(tmp->c_str(), path.c_str());
    int const err = linked == 0 ? 0 : errno;
    ::unlink(tmp->c_str());
    if (err == EEXIST)
        return false;
    if (err != 0)
        return failure(err);
    return true;
}

} // namespace zv::tools
