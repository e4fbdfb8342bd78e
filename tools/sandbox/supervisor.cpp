#include "supervisor.hpp"
#include "seal_guard.hpp"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::sandbox {

namespace {

    int parent_of(long pid)
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            return -1;
        buf[n] = 0;
        char const* close_paren = std::strrchr(buf, ')');
        int ppid = -1;
        char state = 0;
        if (!close_paren || std::sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2)
            return -1;
        return ppid;
    }

    void kill_children()
    {
        DIR* dir = ::opendir("/proc");
        if (!dir)
            return;
        pid_t self = ::getpid();
        while (dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (end && !*end && pid > 0 && parent_of(pid) == self)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        ::closedir(dir);
    }

    // Kills the children; their own children then come to this subreaper, until none is left.
    [[noreturn]] void end_all(int code)
    {
        for (;;) {
            kill_children();
            if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD)
                break;
        }
        std::_Exit(code);
    }

    // One byte and room for one descriptor: the message both ends of the channel use.
    struct DescriptorMessage {
        char byte = 1;
        iovec io { &byte, 1 };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        msghdr msg {};
        DescriptorMessage()
        {
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
        DescriptorMessage(DescriptorMessage const&) = delete;
        DescriptorMessage& operator=(DescriptorMessage const&) = delete;
    };

    int receive_descriptor(int channel)
    {
        DescriptorMessage m;
        ssize_t n;
        do
            n = ::recvmsg(channel, &m.msg, MSG_CMSG_CLOEXEC);
        while (n < 0 && errno == EINTR);
        cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&m.msg) : nullptr;
        if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            return -1;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        return fd;
    }

} // namespace

bool send_descriptor(int channel, int fd)
{
    DescriptorMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(channel, &m.msg, MSG_NOSIGNAL) == 1;
}

void supervise_in_fork(SealGuard const* guard, int receive_end, int send_end)
{
    pid_t app = ::getppid();
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        std::perror("zv-sandbox: PR_SET_CHILD_SUBREAPER");
        std::_Exit(125);
    }
    sigset_t watched, old;
    sigemptyset(&watched);
    for (int sig : { SIGCHLD, SIGTERM, SIGHUP, SIGINT })
        sigaddset(&watched, sig);
    sigprocmask(SIG_BLOCK, &watched, &old);
    pid_t command = ::fork();
    if (command < 0) {
        std::perror("zv-sandbox: fork");
        std::_Exit(125);
    }
    if (command == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (receive_end >= 0)
            ::close(receive_end);
        return;
    }
    int listener = -1;
    if (guard) {
        // It holds what the command may not: nothing in the command's domain may read or trace it.
        (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        ::close(send_end);
        listener = receive_descriptor(receive_end);
        ::close(receive_end);
    }
    // The supervisor holds none of the command's streams, so their end is the command's end.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);
    int sfd = ::signalfd(-1, &watched, SFD_CLOEXEC);
    (void)prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    if (sfd < 0 || ::getppid() != app)
        end_all(125);
    for (;;) {
        pollfd fds[2] { { sfd, POLLIN, 0 }, { listener, POLLIN, 0 } };
        if (::poll(fds, listener >= 0 ? 2 : 1, -1) < 0)
            continue;
        if (listener >= 0 && (fds[1].revents & POLLIN))
            (void)guard->serve_one(listener);
        if (listener >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[1].revents & POLLIN)) {
            ::close(listener);
            listener = -1;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        signalfd_siginfo info {};
        if (::read(sfd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (info.ssi_signo != SIGCHLD)
            end_all(128 + static_cast<int>(info.ssi_signo));
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (reaped == command)
                end_all(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
}

} // namespace zv::sandbox
