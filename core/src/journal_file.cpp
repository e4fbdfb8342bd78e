#include <core/journal_file.hpp>

#include <core/fs.hpp>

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

namespace {

// Writes all of `bytes` at the end; answers how many were written before a failure, with its text.
std::pair<size_t, std::optional<std::string>> write_all(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return { done, n == 0 ? "failed to write whole buffer" : std::strerror(errno) };
        done += static_cast<size_t>(n);
    }
    return { done, std::nullopt };
}

// A write cut by a kill or a full disk leaves a last line without its line feed, and the next
// line would be glued to it, unreadable for good. A line feed closes that fragment (a bad line
// that readers skip): nothing is cut, so no line of another writer can be lost. Answers the size
// after it.
Result<off_t> end_on_whole_line(int fd, off_t size)
{
    if (size == 0)
        return size;
    char last = 0;
    ssize_t n;
    while ((n = ::pread(fd, &last, 1, size - 1)) < 0 && errno == EINTR) { }
    if (n == 1 && last == '\n')
        return size;
    if (auto failed = write_all(fd, "\n").second)
        return make_error(std::move(*failed));
    return size + 1;
}

// After a failed write: the bytes it left go, so that a refused line leaves nothing. Only when
// the file holds nothing past them; otherwise the next append closes the fragment.
void cut_back(int fd, off_t before, size_t written)
{
    struct stat st {};
    if (written > 0 && ::fstat(fd, &st) == 0 && st.st_size == before + static_cast<off_t>(written))
        (void)::ftruncate(fd, before);
}

} // namespace

std::optional<AppendFailure> append_whole(std::filesystem::path const& path, std::string_view bytes)
{
    fs::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return AppendFailure { AppendFailure::Stage::Open, std::strerror(errno) };
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return AppendFailure { AppendFailure::Stage::Open, std::strerror(errno) };
    // A journal an older version left readable by others is the user's alone from now on.
    if ((st.st_mode & 077) != 0)
        (void)::fchmod(fd.get(), st.st_mode & 0700);
    auto before = end_on_whole_line(fd.get(), st.st_size);
    if (!before)
        return AppendFailure { AppendFailure::Stage::Write, std::move(before.error().message) };
    auto [written, failed] = write_all(fd.get(), bytes);
    if (!failed)
        return std::nullopt;
    cut_back(fd.get(), *before, written);
    return AppendFailure { AppendFailure::Stage::Write, std::move(*failed) };
}

} // namespace zv::journal
