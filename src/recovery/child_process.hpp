#pragma once
// Processes for the recovery assistant: a child with piped standard input and output, a detached
// relaunch, waiting on another process through a pidfd, and line reading over a descriptor.
#include <core/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace zv::recovery {

// Owns one descriptor; closes it on every path.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset();

private:
    int m_fd { -1 };
};

struct PipedChild {
    pid_t pid { -1 };
    Fd stdin_fd;  // our writing end of the child's standard input
    Fd stdout_fd; // our reading end of the child's standard output
};

// Starts `executable` with `args` (argv[0] excluded); standard error goes to /dev/null.
Result<PipedChild> spawn_piped(std::filesystem::path const& executable, std::vector<std::string> const& args);
// Starts `executable` in a session of its own, not waited for; its standard input and output are
// /dev/null (ours may be pipes whose other end is gone).
Result<void> spawn_detached(std::filesystem::path const& executable, std::vector<std::string> const& args);

void kill_and_wait(pid_t pid);
void wait_child(pid_t pid);

// Writes the whole text, retrying after an interruption. A closed reader is an error, never a signal.
bool write_all(int fd, std::string_view text);

// Reads lines through an 8 KiB buffer; the line terminator ("\n", "\r\n") is removed.
class LineReader {
public:
    explicit LineReader(int fd)
        : m_fd(fd)
    {
    }
    // The next line; nothing at end of input; an error on a read failure.
    Result<std::optional<std::string>> read_line();

private:
    int m_fd;
    std::string m_pending;
    bool m_eof { false };
};

// A waitable handle on another process.
Result<Fd> open_process(pid_t pid);
// Waits for the process to end: 0 when it ended, 258 after `timeout_ms`, 0xFFFFFFFF on failure.
uint32_t wait_process(Fd const& process, int timeout_ms);

Result<std::filesystem::path> current_executable();
// The arguments this process received, program name excluded.
std::vector<std::string> own_arguments();

std::string trim(std::string_view text);

} // namespace zv::recovery
