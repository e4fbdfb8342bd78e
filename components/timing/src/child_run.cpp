/*
 * Runs a program, collects its stdout and stderr, and returns both with its exit code. The child
 * gets its own process group and reads stdin from /dev/null; one poll loop drains both pipes
 * together, so neither can fill up and block the child while the other is being read. The parent
 * must close its write ends before draining, or end of file never comes. When the deadline passes
 * first, the whole group is killed before the child is reaped.
 */
#include <core/paths.hpp>
#include <timing/child_run.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zv::timing {

namespace {

    // Owns both ends, with -1 for an end that is closed, so closing twice does no harm. Pass it by
    // reference: a copy would close the same descriptors again.
    struct Pipe {
        int read { -1 };
        int write { -1 };
        ~Pipe()
        {
            close_read();
            close_write();
        }
        void close_read()
        {
            if (read >= 0)
                ::close(std::exchange(read, -1));
        }
        void close_write()
        {
            if (write >= 0)
                ::close(std::exchange(write, -1));
        }
    };

    bool open_pipe(Pipe& p)
    {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the child; the dup2 actions give it copies
        // as 1 and 2 without that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        p.read = fds[0];
        p.write = fds[1];
        return true;
    }

    // A signal gives 128 plus its number, as in shells: SIGKILL (9) becomes 137.
    int exit_code_of(int status)
    {
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }

    // Reads both pipes to their end, or until the deadline; true when they ended in time.
    bool drain(Pipe& out, Pipe& err, ChildOutput& into, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        char buffer[8192];
        while (out.read >= 0 || err.read >= 0) {
            // poll skips negative descriptors, so a stream that has ended can keep its slot.
            pollfd fds[2] = { { out.read, POLLIN, 0 }, { err.read, POLLIN, 0 } };
            int timeout = -1;
            if (deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now())
                                .count();
                if (left <= 0)
                    return false;
                // Slices of at most a minute keep a long limit within poll's int; a slice that
                // runs out just loops and measures the time left again.
                timeout = static_cast<int>(std::min<long long>(left, 60'000));
            }
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR)
                return true;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Pipe& p = i == 0 ? out : err;
                auto n = ::read(p.read, buffer, sizeof buffer);
                // Bytes may remain after a hang-up, so the pipe is closed only once read reports
                // the end or a real error.
                if (n > 0)
                    (i == 0 ? into.out : into.err).append(buffer, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    p.close_read();
            }
        }
        return true;
    }

} // namespace

Result<ChildOutput> run_child(ChildCommand const& command)
{
    if (command.argv.empty())
        return make_error("no program");
    Pipe out, err;
    if (!open_pipe(out) || !open_pipe(err))
        return make_error(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    if (command.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Group 0 means the child's own pid, which is what lets kill(-pid) reach its descendants.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<char*> argv;
    for (auto const& a : command.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    auto program = find_program_on_path(argv[0]);
    // posix_spawn returns its error number instead of setting errno, so ENOENT for a program not
    // found takes the same path.
    int spawned = program ? ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), environ) : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out.close_write();
    err.close_write();
    if (spawned != 0)
        return make_error(std::strerror(spawned));

    ChildOutput result;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (command.time_limit)
        deadline = std::chrono::steady_clock::now() + *command.time_limit;
    if (!drain(out, err, result, deadline)) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A grandchild that kept the pipes open is gone with its group as well.
    if (result.timed_out)
        ::kill(-pid, SIGKILL);
    result.exit_code = exit_code_of(status);
    return result;
}

} // namespace zv::timing
