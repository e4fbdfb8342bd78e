#include "seal_guard.hpp"

#include <core/fs.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace zv::sandbox {

namespace {

    using Id = SealGuard::Id;

    Id id_of(struct stat const& st) { return { st.st_dev, st.st_ino }; }

    using Fd = zv::fs::UniqueFd;

    // What the caller's call returns: a value, or the errno it sees.
    struct Outcome {
        long value = 0;
        int error = 0;
    };

    Outcome failed(int error) { return { 0, error }; }

    constexpr int k_max_links = 40;

    bool on_proc(int fd)
    {
        struct statfs fs { };
        return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    }

    std::optional<Id> id_at(int folder, char const* name, int flags)
    {
        struct stat st { };
        if (::fstatat(folder, name, &st, flags) != 0)
            return std::nullopt;
        return id_of(st);
    }

    std::optional<std::string> link_text(int folder, std::string const& name)
    {
        char buf[PATH_MAX];
        ssize_t n = ::readlinkat(folder, name.c_str(), buf, sizeof buf);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf))
            return std::nullopt;
        return std::string(buf, static_cast<size_t>(n));
    }

    void push_components_front(std::deque<std::string>& rest, std::string_view path)
    {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at < path.size()) {
            auto slash = path.find('/', at);
            auto end = slash == std::string_view::npos ? path.size() : slash;
            if (end > at)
                parts.emplace_back(path.substr(at, end - at));
            at = end + 1;
        }
        rest.insert(rest.begin(), parts.begin(), parts.end());
    }

    // Where a path ends: the folder that holds its last name, opened, and that name.
    struct Place {
        Fd folder;
        std::string name;
    };

    // The process that made the call, seen from the supervisor.
    class Caller {
    public:
        Caller(pid_t tid, Id proc_root)
            : m_tid(tid)
            , m_proc_root(proc_root)
        {
        }

        bool open()
        {
            auto proc = "/proc/" + std::to_string(m_tid);
            m_mem = Fd(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
            if (!m_mem)
                return false;
            Fd status(::open((proc + "/status").c_str(), O_RDONLY | O_CLOEXEC));
            char buf[4096];
            ssize_t n = status ? ::read(status.get(), buf, sizeof buf - 1) : -1;
            if (n <= 0)
                return false;
            buf[n] = 0;
            char const* tgid = std::strstr(buf, "\nTgid:");
            char const* mask = std::strstr(buf, "\nUmask:");
            if (!tgid || !mask)
                return false;
            m_tgid = static_cast<pid_t>(std::strtol(tgid + 6, nullptr, 10));
            m_umask = static_cast<mode_t>(std::strtol(mask + 7, nullptr, 8));
            m_root = Fd(::open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            return static_cast<bool>(m_root);
        }

        mode_t umask() const { return m_umask; }

        // The NUL-ended text at `address` in the caller's memory.
        std::optional<std::string> text_at(uint64_t address, int& error) const
        {
            std::string out;
            while (out.size() < PATH_MAX) {
                uint64_t at = address + out.size();
                size_t chunk = 4096 - static_cast<size_t>(at % 4096);
                char buf[4096];
                ssize_t n = ::pread(m_mem.get(), buf, chunk, static_cast<off_t>(at));
                if (n <= 0) {
                    error = EFAULT;
                    return std::nullopt;
                }
                auto* end = static_cast<char*>(std::memchr(buf, 0, static_cast<size_t>(n)));
                if (end) {
                    out.append(buf, static_cast<size_t>(end - buf));
                    return out;
                }
                out.append(buf, static_cast<size_t>(n));
            }
            error = ENAMETOOLONG;
            return std::nullopt;
        }

        Fd root() const { return Fd(::fcntl(m_root.get(), F_DUPFD_CLOEXEC, 0)); }

        // The folder a path starts from: the root, the caller's working folder, or its `dirfd`.
        Fd start(int dirfd, std::string_view path, int& error) const
        {
            if (!path.empty() && path.front() == '/')
                return root();
            auto proc = "/proc/" + std::to_string(m_tid);
            auto where = dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd);
            Fd fd(::open(where.c_str(), O_PATH | O_CLOEXEC));
            if (!fd)
                error = dirfd == AT_FDCWD ? errno : EBADF;
            return fd;
        }

        // The caller's file `fd` itself.
        Fd file(int fd, int& error) const
        {
            auto where = "/proc/" + std::to_string(m_tid) + "/fd/" + std::to_string(fd);
            Fd out(::open(where.c_str(), O_PATH | O_CLOEXEC));
            if (!out)
                error = EBADF;
            return out;
        }

        // Resolves every name of `path` but the last from `from`, as the kernel would for the
        // caller: each link is read here and its target walked in turn, never followed unread;
        // only procfs's own links, which no command can plant, are left to the kernel.
        std::optional<Place> parent_of(Fd from, std::string_view path, int& links, int& error) const
        {
            if (path.empty()) {
                error = ENOENT;
                return std::nullopt;
            }
            Fd cur = std::move(from);
            std::deque<std::string> rest;
            push_components_front(rest, path);
            while (rest.size() > 1) {
                std::string name = std::move(rest.front());
                rest.pop_front();
                if (name == ".")
                    continue;
                if (on_proc(cur.get())) {
                    if (is_proc_root(cur.get()) && (name == "self" || name == "thread-self")) {
                        push_components_front(rest, own_proc_entry(name));
                        continue;
                    }
                    Fd next(::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (!next) {
                        error = errno;
                        return std::nullopt;
                    }
                    cur = std::move(next);
                    continue;
                }
                Fd next(::openat(cur.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                struct stat st { };
                if (!next || ::fstat(next.get(), &st) != 0) {
                    error = errno;
                    return std::nullopt;
                }
                if (S_ISLNK(st.st_mode)) {
                    auto target = link_text(cur.get(), name);
                    if (++links > k_max_links || !target) {
                        error = target ? ELOOP : ENOENT;
                        return std::nullopt;
                    }
                    if (target->front() == '/')
                        cur = root();
                    push_components_front(rest, *target);
                    continue;
                }
                if (!S_ISDIR(st.st_mode)) {
                    error = ENOTDIR;
                    return std::nullopt;
                }
                cur = std::move(next);
            }
            std::string last = rest.empty() ? "." : rest.front();
            if (on_proc(cur.get()) && is_proc_root(cur.get()) && (last == "self" || last == "thread-self")) {
                auto entry = own_proc_entry(last);
                auto slash = entry.rfind('/');
                if (slash != std::string::npos) {
                    cur = Fd(::openat(cur.get(), entry.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (!cur) {
                        error = errno;
                        return std::nullopt;
                    }
                }
                last = entry.substr(slash == std::string::npos ? 0 : slash + 1);
            }
            return Place { std::move(cur), last };
        }

        // Where the link named by `place` leads; `place` is the link when it is not one.
        std::optional<Place> through_link(Place place, int& links, int& error) const
        {
            auto target = link_text(place.folder.get(), place.name);
            if (!target) {
                error = ELOOP;
                return std::nullopt;
            }
            if (++links > k_max_links) {
                error = ELOOP;
                return std::nullopt;
            }
            Fd from = target->front() == '/' ? root() : std::move(place.folder);
            return parent_of(std::move(from), *target, links, error);
        }

    private:
        bool is_proc_root(int fd) const { return id_at(fd, "", AT_EMPTY_PATH) == std::optional<Id>(m_proc_root); }

        std::string own_proc_entry(std::string const& name) const
        {
            return name == "self" ? std::to_string(m_tgid) : std::to_string(m_tgid) + "/task/" + std::to_string(m_tid);
        }

        pid_t m_tid;
        pid_t m_tgid = 0;
        mode_t m_umask = 022;
        Fd m_mem;
        Fd m_root;
        Id m_proc_root;
    };

    void answer(int listener, uint64_t id, Outcome outcome)
    {
        seccomp_notif_resp resp {};
        resp.id = id;
        resp.val = outcome.value;
        resp.error = outcome.error ? -outcome.error : 0;
        (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
    }

    void hand_file(int listener, uint64_t id, Fd file, bool close_on_exec)
    {
        seccomp_notif_addfd add {};
        add.id = id;
        add.srcfd = static_cast<uint32_t>(file.get());
        add.newfd_flags = close_on_exec ? O_CLOEXEC : 0;
        int given = ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
        answer(listener, id, given >= 0 ? Outcome { given, 0 } : failed(errno == EBUSY ? EMFILE : errno));
    }

    struct UmaskAs {
        explicit UmaskAs(mode_t mask)
            : m_old(::umask(mask))
        {
        }
        ~UmaskAs() { ::umask(m_old); }
        mode_t m_old;
    };

    void add_tree(std::string const& path, std::set<Id>& out, int depth)
    {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return;
        while (dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..") || out.size() > 8192)
                continue;
            auto child = path + "/" + entry->d_name;
            struct stat st { };
            if (::lstat(child.c_str(), &st) != 0)
                continue;
            out.insert(id_of(st));
            if (S_ISDIR(st.st_mode) && depth < 4)
                add_tree(child, out, depth + 1);
        }
        ::closedir(dir);
    }

} // namespace

SealGuard SealGuard::from_sealed(std::vector<std::string> const& sealed)
{
    SealGuard guard;
    struct stat proc { };
    if (::stat("/proc", &proc) != 0)
        return guard;
    guard.m_proc_root = id_of(proc);
    for (auto const& path : sealed) {
        // The repository's folder: the outermost .git on the path, else (a submodule's repository
        // a `.git` file names elsewhere) the folder holding the file, or its info folder.
        auto top_at = path.find("/.git/");
        std::string top;
        if (top_at != std::string::npos)
            top = path.substr(0, top_at + 5);
        else if (path.ends_with("/info/attributes"))
            top = path.substr(0, path.size() - 16);
        else if (auto cut = path.rfind('/'); cut != std::string::npos && cut > 0)
            top = path.substr(0, cut);
        else
            continue;
        // A linked worktree's own folder stays removable and can be made again: only its file is held.
        bool in_worktree = path.compare(top.size(), 11, "/worktrees/") == 0;
        auto slash = path.rfind('/');
        auto base = path.substr(slash + 1);
        struct stat st { };
        if (::lstat(path.c_str(), &st) == 0) {
            guard.m_objects.insert(id_of(st));
            if (S_ISDIR(st.st_mode) && base == "hooks") {
                guard.m_whole.insert(id_of(st));
                add_tree(path, guard.m_objects, 0);
            }
        }
        for (std::string at = path;;) {
            auto cut = at.rfind('/');
            auto parent = cut == 0 ? std::string("/") : at.substr(0, cut);
            struct stat folder { };
            if (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
                break;
            if (at == path || !in_worktree)
                guard.m_names.insert({ id_of(folder), at.substr(cut + 1) });
            // A repository's folder names another repository's configuration through commondir.
            if (at == path && base == "config")
                guard.m_names.insert({ id_of(folder), "commondir" });
            if (at == top)
                break;
            guard.m_objects.insert(id_of(folder));
            at = parent;
        }
    }
    return guard;
}

void SealGuard::note_refusal(int folder, std::string const& name) const
{
    if (m_record < 0 || m_recorded.size() >= k_recorded_paths)
        return;
    char buf[PATH_MAX];
    auto link = "/proc/self/fd/" + std::to_string(folder);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf))
        return;
    std::string path(buf, static_cast<size_t>(n));
    path += (path == "/" ? "" : "/") + name;
    // NUL-ended, since a name may hold a line break.
    path.push_back('\0');
    if (m_recorded.insert(path).second)
        (void)!::write(m_record, path.data(), path.size());
}

bool SealGuard::sealed_name(Id folder, std::string const& name) const
{
    return m_whole.contains(folder) || m_names.contains({ folder, name });
}

bool SealGuard::serve_one(int listener) const
{
    seccomp_notif req {};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0)
        return errno == EINTR || errno == ENOENT;
    auto const* a = req.data.args;
    Caller caller(static_cast<pid_t>(req.pid), m_proc_root);
    int error = 0;
    auto text = [&](uint64_t address) { return caller.text_at(address, error); };
    // Still the caller that asked: read what it gave before trusting it was its own.
    auto still_there = [&] { return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &req.id) == 0; };
    auto place_of = [&](int dirfd, std::string const& path, int& links) -> std::optional<Place> {
        Fd from = caller.start(dirfd, path, error);
        if (!from)
            return std::nullopt;
        return caller.parent_of(std::move(from), path, links, error);
    };
    auto refused = [&](Place const& place) {
        auto folder = id_at(place.folder.get(), "", AT_EMPTY_PATH);
        if (!folder)
            return true;
        if (sealed_name(*folder, place.name))
            return true;
        auto entry = id_at(place.folder.get(), place.name.c_str(), AT_SYMLINK_NOFOLLOW);
        return entry && m_objects.contains(*entry);
    };
    // Recorded as well, since a program may swallow the EPERM and say nothing.
    auto refuse = [&](Place const& place) {
        note_refusal(place.folder.get(), place.name);
        answer(listener, req.id, failed(EPERM));
    };
    if (!caller.open() || !still_there()) {
        answer(listener, req.id, failed(EACCES));
        return true;
    }

    // open, openat, creat, truncate: the file is opened here and given to the caller.
    auto open_for = [&](int dirfd, uint64_t path_at, int flags, mode_t mode, std::optional<off_t> truncate_to) {
        auto path = text(path_at);
        int links = 0;
        auto place = path ? place_of(dirfd, *path, links) : std::nullopt;
        if (!place || !still_there())
            return answer(listener, req.id, failed(error));
        // Truncated once the opened file is judged, not by the open.
        bool truncating = flags & O_TRUNC;
        int open_flags = (flags & ~(O_TRUNC | O_CLOEXEC)) | O_CLOEXEC | O_NOCTTY;
        bool blocking = !(flags & O_NONBLOCK);
        UmaskAs mask(caller.umask());
        for (;;) {
            if ((flags & O_CREAT) && refused(*place))
                return refuse(*place);
            bool proc = on_proc(place->folder.get());
            // Opened without waiting, so that a FIFO with no reader yet cannot hold the supervisor.
            int fd = ::openat(place->folder.get(), place->name.c_str(),
                open_flags | O_NONBLOCK | (proc || (flags & O_NOFOLLOW) ? 0 : O_NOFOLLOW), mode);
            if (fd < 0 && errno == ENXIO && blocking) {
                Fd fifo(::openat(place->folder.get(), place->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                struct stat st { };
                auto folder = id_at(place->folder.get(), "", AT_EMPTY_PATH);
                if (fifo && ::fstat(fifo.get(), &st) == 0 && S_ISFIFO(st.st_mode) && folder && !m_whole.contains(*folder)) {
                    // Its open waits for the other end: in a thread of its own, while the command's
                    // other calls go on. The FIFO judged is the one reopened.
                    std::thread([listener, id = req.id, judged = fifo.release(), open_flags, flags] {
                        Fd held(judged);
                        auto self = "/proc/self/fd/" + std::to_string(judged);
                        Fd file(::open(self.c_str(), open_flags & ~(O_CREAT | O_EXCL)));
                        if (!file)
                            return answer(listener, id, failed(errno));
                        hand_file(listener, id, std::move(file), flags & O_CLOEXEC);
                    }).detach();
                    return;
                }
                errno = ENXIO;
            }
            if (fd < 0 && errno == ELOOP && !proc && !(flags & O_NOFOLLOW)) {
                auto next = caller.through_link(std::move(*place), links, error);
                if (!next)
                    return answer(listener, req.id, failed(error));
                place = std::move(next);
                continue;
            }
            if (fd < 0)
                return answer(listener, req.id, failed(errno));
            Fd file(fd);
            struct stat st { };
            auto folder = id_at(place->folder.get(), "", AT_EMPTY_PATH);
            if (::fstat(fd, &st) != 0 || !folder || m_objects.contains(id_of(st)) || m_whole.contains(*folder))
                return refuse(*place);
            if (blocking)
                (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (truncate_to || (truncating && S_ISREG(st.st_mode))) {
                // Through the judged file itself, also when it was opened only to read.
                auto self = "/proc/self/fd/" + std::to_string(fd);
                Fd writer((flags & O_ACCMODE) == O_RDONLY ? ::open(self.c_str(), O_WRONLY | O_CLOEXEC) : ::dup(fd));
                if (!writer || ::ftruncate(writer.get(), truncate_to.value_or(0)) != 0)
                    return answer(listener, req.id, failed(errno));
                if (truncate_to)
                    return answer(listener, req.id, {});
            }
            return hand_file(listener, req.id, std::move(file), flags & O_CLOEXEC);
        }
    };

    // mkdir, mknod, symlink: a new entry, judged by where it would appear.
    auto make_entry = [&](int dirfd, uint64_t path_at, auto&& make) {
        auto path = text(path_at);
        int links = 0;
        auto place = path ? place_of(dirfd, *path, links) : std::nullopt;
        if (!place || !still_there())
            return answer(listener, req.id, failed(error));
        if (refused(*place))
            return refuse(*place);
        UmaskAs mask(caller.umask());
        int rc = make(place->folder.get(), place->name.c_str());
        answer(listener, req.id, rc == 0 ? Outcome {} : failed(errno));
    };

    auto rename_entry = [&](int old_dirfd, uint64_t old_at, int new_dirfd, uint64_t new_at, unsigned flags) {
        auto old_path = text(old_at);
        auto new_path = old_path ? text(new_at) : std::nullopt;
        int links = 0;
        auto from = new_path ? place_of(old_dirfd, *old_path, links) : std::nullopt;
        auto to = from ? place_of(new_dirfd, *new_path, links) : std::nullopt;
        if (!to || !still_there())
            return answer(listener, req.id, failed(error));
        if (refused(*from))
            return refuse(*from);
        if (refused(*to))
            return refuse(*to);
        long rc = ::syscall(SYS_renameat2, from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str(), flags);
        answer(listener, req.id, rc == 0 ? Outcome {} : failed(errno));
    };

    auto link_entry = [&](int old_dirfd, uint64_t old_at, int new_dirfd, uint64_t new_at, int flags) {
        auto old_path = text(old_at);
        auto new_path = old_path ? text(new_at) : std::nullopt;
        if (!new_path)
            return answer(listener, req.id, failed(error));
        int links = 0;
        auto to = place_of(new_dirfd, *new_path, links);
        if (!to || !still_there())
            return answer(listener, req.id, failed(error));
        if (refused(*to))
            return refuse(*to);
        if (old_path->empty() && (flags & AT_EMPTY_PATH)) {
            Fd file = caller.file(old_dirfd, error);
            if (!file)
                return answer(listener, req.id, failed(error));
            int rc = ::linkat(file.get(), "", to->folder.get(), to->name.c_str(), AT_EMPTY_PATH);
            return answer(listener, req.id, rc == 0 ? Outcome {} : failed(errno));
        }
        links = 0;
        auto from = place_of(old_dirfd, *old_path, links);
        // procfs's links (an unnamed file's /proc/self/fd/N) are the kernel's to follow.
        bool kernel_follows = false;
        while (from && (flags & AT_SYMLINK_FOLLOW)) {
            kernel_follows = on_proc(from->folder.get());
            struct stat st { };
            if (kernel_follows || ::fstatat(from->folder.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISLNK(st.st_mode))
                break;
            from = caller.through_link(std::move(*from), links, error);
        }
        if (!from)
            return answer(listener, req.id, failed(error));
        int rc = ::linkat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str(),
            kernel_follows ? AT_SYMLINK_FOLLOW : 0);
        answer(listener, req.id, rc == 0 ? Outcome {} : failed(errno));
    };

    auto symlink_entry = [&](uint64_t target_at, int dirfd, uint64_t path_at) {
        auto target = text(target_at);
        if (!target)
            return answer(listener, req.id, failed(error));
        make_entry(dirfd, path_at, [&](int folder, char const* name) { return ::symlinkat(target->c_str(), folder, name); });
    };

    auto const nr = req.data.nr;
    auto fd_arg = [](uint64_t v) { return static_cast<int>(static_cast<int32_t>(v)); };
    auto mode_arg = [](uint64_t v) { return static_cast<mode_t>(v); };
    if (nr == SYS_openat)
        open_for(fd_arg(a[0]), a[1], static_cast<int>(a[2]), mode_arg(a[3]), std::nullopt);
    else if (nr == SYS_mkdirat)
        make_entry(fd_arg(a[0]), a[1], [&](int f, char const* n) { return ::mkdirat(f, n, mode_arg(a[2])); });
    else if (nr == SYS_mknodat)
        make_entry(fd_arg(a[0]), a[1], [&](int f, char const* n) { return ::mknodat(f, n, mode_arg(a[2]), a[3]); });
    else if (nr == SYS_symlinkat)
        symlink_entry(a[0], fd_arg(a[1]), a[2]);
    else if (nr == SYS_linkat)
        link_entry(fd_arg(a[0]), a[1], fd_arg(a[2]), a[3], static_cast<int>(a[4]));
    else if (nr == SYS_renameat2)
        rename_entry(fd_arg(a[0]), a[1], fd_arg(a[2]), a[3], static_cast<unsigned>(a[4]));
    else if (nr == SYS_truncate)
        open_for(AT_FDCWD, a[0], O_WRONLY, 0, static_cast<off_t>(a[1]));
#ifdef SYS_renameat
    else if (nr == SYS_renameat)
        rename_entry(fd_arg(a[0]), a[1], fd_arg(a[2]), a[3], 0);
#endif
#ifdef SYS_open
    else if (nr == SYS_open)
        open_for(AT_FDCWD, a[0], static_cast<int>(a[1]), mode_arg(a[2]), std::nullopt);
    else if (nr == SYS_creat)
        open_for(AT_FDCWD, a[0], O_CREAT | O_WRONLY | O_TRUNC, mode_arg(a[1]), std::nullopt);
    else if (nr == SYS_mkdir)
        make_entry(AT_FDCWD, a[0], [&](int f, char const* n) { return ::mkdirat(f, n, mode_arg(a[1])); });
    else if (nr == SYS_mknod)
        make_entry(AT_FDCWD, a[0], [&](int f, char const* n) { return ::mknodat(f, n, mode_arg(a[1]), a[2]); });
    else if (nr == SYS_symlink)
        symlink_entry(a[0], AT_FDCWD, a[1]);
    else if (nr == SYS_link)
        link_entry(AT_FDCWD, a[0], AT_FDCWD, a[1], 0);
    else if (nr == SYS_rename)
        rename_entry(AT_FDCWD, a[0], AT_FDCWD, a[1], 0);
#endif
    else
        answer(listener, req.id, failed(ENOSYS));
    return true;
}

bool seal_guard_available()
{
    // The supervisor hands opened files to the caller (5.9) and reads its memory through procfs.
    utsname u {};
    if (::uname(&u) != 0)
        return false;
    int major = 0, minor = 0;
    if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major < 5 || (major == 5 && minor < 9))
        return false;
    seccomp_notif_sizes sizes {};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return false;
    // A ptrace scope above 1 keeps the supervisor out of its child's memory.
    Fd scope(::open("/proc/sys/kernel/yama/ptrace_scope", O_RDONLY | O_CLOEXEC));
    char c = '0';
    if (scope && ::read(scope.get(), &c, 1) == 1 && c > '1')
        return false;
    return true;
}

} // namespace zv::sandbox
