#pragma once
#include <core/error.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace zv::fs {

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd { -1 };
};

// Whether a written file must survive a power loss, or only never be seen half written.
enum class Flush { durable, visible_only };

// Writes to a temporary file in the same folder, flushes it (unless only its readers matter),
// then renames it over `path`, so a reader sees the old content or the new one, never a mix.
Result<void> atomic_write(std::filesystem::path const& path, std::string_view bytes, unsigned mode = 0644, Flush flush = Flush::durable);
// The operating system's text at the end of one of these errors ("… <path>: <cause>").
std::string os_cause(std::string const& message);

Result<std::string> read_file(std::filesystem::path const& path);

// Creates the folder and its parents; `mode` applies to the folders it creates.
Result<void> create_dirs(std::filesystem::path const& path, unsigned mode = 0755);

} // namespace zv::fs
