#pragma once
// Child processes of the shell tools: started in their own session with standard input on
// /dev/null, watched through a pidfd so a recycled pid is never signalled.
#include <core/error.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zv::tools {

// What to start: program, arguments (without argv[0]), working folder, environment additions.
struct ChildSpec {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> env_remove;
    bool stdout_pipe { true };
    bool stderr_pipe { true };
};

// A started child. Owns its pidfd and the read ends of its pipes; the destructor reaps a child
// that was never waited for, after killing its tree, so no zombie or stray process is left.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child();

    int pid() const { return m_pid; }
    int pidfd() const { return m_pidfd; }
    int stdout_fd() const { return m_stdout; }
    int stderr_fd() const { return m_stderr; }
    void close_stdout();
    void close_stderr();

    // The exit code once the child has ended, without reaping it: the zombie keeps its pid,
    // and so its session's group id, from being reused while the tree may still be killed.
    std::optional<int> try_wait();
    // Blocking reap.
    Result<int> wait();
    bool reaped() const { return m_reaped; }

private:
    friend Result<Child> spawn_child(ChildSpec const&);
    int m_pid { -1 };
    int m_pidfd { -1 };
    int m_stdout { -1 };
    int m_stderr { -1 };
    bool m_reaped { false };
    std::optional<int> m_code;
};

Result<Child> spawn_child(ChildSpec const& spec);

// Exit status as the page sees it: the exit code, or 128 + signal for a killed process.
int exit_code_from_status(int status);

// Kills the child's whole tree: descendants are found through /proc and pinned with pidfds
// first, then the session's process group and every pinned descendant get SIGKILL.
void kill_process_tree(Child const& child);
// At application stop: the trees of every child still running, jobs and one-shot commands alike.
void end_all_child_trees();

struct PipesTimedOut { };
struct PipesDone {
    std::string out;
    std::string err;
    Result<int> exit;
};

// Reads both pipes to their end and waits for the child, or stops at the deadline.
std::variant<PipesTimedOut, PipesDone> read_child_pipes(Child& child, std::chrono::steady_clock::time_point deadline);

} // namespace zv::tools
