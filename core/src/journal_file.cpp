#include <core/journal_file.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zv::journal {

FileLock::FileLock(std::filesystem::path const& lock_path, Wait wait)
{
    m_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    int how = wait == Wait::yes ? LOCK_EX : LOCK_EX | LOCK_NB;
    int got;
    while ((got = ::flock(m_fd, how)) != 0 && errno == EINTR) { }
    m_held = got == 0;
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        if (m_held)
            ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

std::filesystem::path previous_generation(std::filesystem::path const& journal)
{
    return std::filesystem::path(journal.string() + ".1");
}

Result<bool> rotate_journal(std::filesystem::path const& journal, std::function<bool(std::optional<uint64_t>)> const& due)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(journal, ec);
    if (!due(ec ? std::nullopt : std::optional<uint64_t>(size)))
        return false;
    auto backup = previous_generation(journal);
    std::filesystem::remove(backup, ec);
    std::filesystem::rename(journal, backup, ec);
    // Nothing to move: the incoming data starts the journal anyway.
    if (ec == std::errc::no_such_file_or_directory)
        return false;
    if (ec)
        return make_error(ec.message());
    return true;
}

std::optional<AppendFailure> append_whole(std::filesystem::path const& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return AppendFailure { AppendFailure::Stage::Open, std::strerror(errno) };
    // A journal an older version left readable by others is the user's alone from now on.
    if (struct stat st {}; ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    size_t done = 0;
    std::optional<AppendFailure> failure;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = AppendFailure { AppendFailure::Stage::Write, n == 0 ? "failed to write whole buffer" : std::strerror(errno) };
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return failure;
}

} // namespace zv::journal
