#include "file_io.hpp"

#include <session_state/folder_lock.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace zv::session_state::file_io {

namespace fs = std::filesystem;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Result<std::string> read_text(fs::path const& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return make_error(system_error_text(errno));
    std::string out;
    char buffer[16384];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    bool const failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return make_error("read error");
    return out;
}

FileStamp stamp_of(struct stat const& info)
{
    return FileStamp { static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
        static_cast<int64_t>(info.st_size),
        static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec };
}

std::optional<FileStamp> stamp_of(fs::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stamp_of(info);
}

Result<StampedText> read_stamped(fs::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return make_error(system_error_text(errno));
    StampedText out;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int const error = errno ? errno : EINVAL;
        ::close(fd);
        return make_error(system_error_text(error));
    }
    out.stamp = stamp_of(info);
    out.text.reserve(static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
    char buffer[65536];
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int const error = errno;
            ::close(fd);
            return make_error(system_error_text(error));
        }
        if (n == 0)
            break;
        out.text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

    fs::path temporary_beside(fs::path const& target)
    {
        static std::atomic<uint64_t> counter { 0 };
        fs::path temporary = target;
        temporary += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
        return temporary;
    }

    // The new file, flushed, and still open: its stamp is read once it has its final name.
    Result<int> write_new_file(fs::path const& path, std::string const& bytes, unsigned mode)
    {
        auto fail = [&](int fd, int error) {
            if (fd >= 0)
                ::close(fd);
            ::unlink(path.c_str());
            return make_error(fmt::format("write {}: {}", path.string(), system_error_text(error)));
        };
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return make_error(fmt::format("write {}: {}", path.string(), system_error_text(errno)));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail(fd, errno);
            }
            done += static_cast<size_t>(n);
        }
        if (::fsync(fd) != 0)
            return fail(fd, errno);
        return fd;
    }

}

Result<void> replace_file(fs::path const& target, std::string const& bytes, unsigned mode, FileStamp* written)
{
    fs::path const temporary = temporary_beside(target);
    int const fd = TRY(write_new_file(temporary, bytes, mode));
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int const error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return make_error(fmt::format("rename {}: {}", target.string(), system_error_text(error)));
    }
    // A rename changes the file's change time: the stamp is the renamed version's.
    struct stat info { };
    if (written && ::fstat(fd, &info) == 0)
        *written = stamp_of(info);
    if (::close(fd) != 0)
        return make_error(fmt::format("write {}: {}", target.string(), system_error_text(errno)));
    return {};
}

} // namespace zv::session_state::file_io

namespace zv::session_state {

namespace fs = std::filesystem;

FolderLock::FolderLock(fs::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return;
        }
    }
    m_fd = fd;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace zv::session_state
