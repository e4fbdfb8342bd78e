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

namespace {

    fs::path temporary_beside(fs::path const& target)
    {
        static std::atomic<uint64_t> counter { 0 };
        fs::path temporary = target;
        temporary += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
        return temporary;
    }

    Result<void> write_new_file(fs::path const& path, std::string const& bytes, unsigned mode)
    {
        auto fail = [&](int error) {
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
                int const error = errno;
                ::close(fd);
                return fail(error);
            }
            done += static_cast<size_t>(n);
        }
        if (::fsync(fd) != 0) {
            int const error = errno;
            ::close(fd);
            return fail(error);
        }
        if (::close(fd) != 0)
            return fail(errno);
        return {};
    }

}

Result<void> replace_file(fs::path const& target, std::string const& bytes, unsigned mode)
{
    fs::path const temporary = temporary_beside(target);
    TRY(write_new_file(temporary, bytes, mode));
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int const error = errno;
        ::unlink(temporary.c_str());
        return make_error(fmt::format("rename {}: {}", target.string(), system_error_text(error)));
    }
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
