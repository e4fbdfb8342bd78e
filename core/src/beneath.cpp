/*
 * Opens, creates, replaces and removes files relative to folder descriptors, so that a link
 * planted in a path cannot divert the operation. Strict opens refuse links and "..", through
 * openat2 when the kernel offers it and otherwise by a walk one name at a time. A second kind of
 * walk does follow links, but asks a trust callback about each one first. Writers fill a temporary
 * file in the target's own folder, finish it, then publish it by rename or hard link. Errors
 * travel as errno values.
 */
#include <core/beneath.hpp>

#include <atomic>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/openat2.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zv::fs {

namespace stdfs = std::filesystem;

namespace {

    // Set once the kernel (or a seccomp filter around us) has said it has no openat2.
    std::atomic<bool> g_openat2_missing { false };

    // Bounds a walk through links that lead to each other: the forty-first link ends it with
    // ELOOP.
    constexpr int k_max_links = 40;

    bool is_link_at(int dir_fd, char const* name)
    {
        struct stat st;
        return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }

    // The names of a relative path, or EXDEV when one climbs ("..") or the path is absolute.
    std::expected<std::vector<std::string>, int> names_of(stdfs::path const& relative)
    {
        // EXDEV is also what openat2 gives for a path that leaves its root, so both ways of
        // opening report an escape alike.
        if (relative.is_absolute())
            return std::unexpected(EXDEV);
        std::vector<std::string> names;
        for (auto const& part : relative) {
            auto const& text = part.native();
            // Iterating a path with a trailing slash yields an empty last name: "a/./b/" becomes
            // "a", "b".
            if (text.empty() || text == ".")
                continue;
            if (text == "..")
                return std::unexpected(EXDEV);
            names.push_back(text);
        }
        return names;
    }

    // One folder below `dir_fd`, never through a link.
    FdResult step_into(int dir_fd, std::string const& name)
    {
        int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            // With O_DIRECTORY the kernel may report a link as ENOTDIR, the same as for a plain
            // file. The second look separates them, so a link is reported as ELOOP.
            return std::unexpected((err == ENOTDIR || err == ELOOP) && is_link_at(dir_fd, name.c_str()) ? ELOOP : err);
        }
        return UniqueFd(fd);
    }

    // Opening "." gives a new descriptor with the caller's flags, which turns an O_PATH one into
    // one that can be read. The creating flags are dropped because the folder already exists.
    FdResult reopen(int fd, int flags, mode_t mode)
    {
        int again = ::openat(fd, ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC, mode);
        if (again < 0)
            return std::unexpected(errno);
        return UniqueFd(again);
    }

    FdResult open_root()
    {
        int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(errno);
        return UniqueFd(fd);
    }

    // Whether a confined command running as this user could replace an entry of this folder.
    bool replaceable_in(int dir_fd, std::string const& name)
    {
        // Tested with the effective ids, those the kernel applies when a name is changed. Without
        // write access to the folder, its entries cannot be renamed or removed.
        if (::faccessat(dir_fd, ".", W_OK, AT_EACCESS) != 0)
            return false;
        struct stat folder, entry;
        // When the facts cannot be read the answer is the cautious one: replaceable.
        if (::fstat(dir_fd, &folder) != 0 || ::fstatat(dir_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        // In a sticky folder only the entry's owner (or root) may remove it.
        bool const sticky = (folder.st_mode & S_ISVTX) != 0;
        // In a sticky folder such as /tmp, a root-owned link is not replaceable by an ordinary
        // user, while that user's own link is.
        return !sticky || ::geteuid() == 0 || entry.st_uid == ::geteuid() || folder.st_uid == ::geteuid();
    }

} // namespace

// Each folder is opened from the descriptor of the one before, so a rename or a link swapped in
// elsewhere on the path cannot redirect the steps already taken. Only the last name gets the
// caller's flags and mode; the folders before it must exist.
FdResult open_beneath_walk(int root_fd, stdfs::path const& relative, int flags, mode_t mode)
{
    auto names = names_of(relative);
    if (!names)
        return std::unexpected(names.error());
    if (names->empty())
        return reopen(root_fd, flags, mode);
    UniqueFd held;
    int at = root_fd;
    for (size_t i = 0; i + 1 < names->size(); ++i) {
        auto next = step_into(at, (*names)[i]);
        if (!next)
            return next;
        // The move closes the previous folder, which is no longer needed once the next is open;
        // `at` must then be taken from the new holder.
        held = std::move(*next);
        at = held.get();
    }
    auto const& last = names->back();
    int fd = ::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        int err = errno;
        return std::unexpected((err == ENOTDIR || err == ELOOP) && is_link_at(at, last.c_str()) ? ELOOP : err);
    }
    UniqueFd opened(fd);
    // O_PATH with O_NOFOLLOW hands back the link itself rather than refusing it.
    struct stat st;
    if ((flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(ELOOP);
    return opened;
}

FdResult open_beneath(int root_fd, stdfs::path const& relative, int flags, mode_t mode)
{
    // ".." is refused on both roads alike, even where it would stay beneath.
    if (auto names = names_of(relative); !names)
        return std::unexpected(names.error());
    // Relaxed order is enough: a thread that misses the flag merely makes one more failing call
    // before it walks.
    if (!g_openat2_missing.load(std::memory_order_relaxed)) {
        struct open_how how { };
        how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // openat2 answers ENOENT to an empty name, so the root itself is asked for as ".".
        char const* name = relative.empty() ? "." : relative.c_str();
        // After three raced or interrupted lookups the loop ends and the walk below takes over,
        // without marking openat2 as missing.
        for (int attempt = 0; attempt < 3; ++attempt) {
            long fd = ::syscall(SYS_openat2, root_fd, name, &how, sizeof how);
            if (fd >= 0)
                return UniqueFd(static_cast<int>(fd));
            int err = errno;
            if (err == EAGAIN || err == EINTR)
                continue; // a rename elsewhere raced the lookup; the kernel asks for a retry
            // A seccomp filter often answers EPERM instead of ENOSYS. Either one sends this call
            // and later ones in the process to the walk.
            if (err == ENOSYS || err == EPERM) {
                g_openat2_missing.store(true, std::memory_order_relaxed);
                break;
            }
            // The kernel knows the call but not this combination of flags, so this call alone
            // takes the walk.
            if (err == EINVAL)
                break;
            return std::unexpected(err);
        }
    }
    return open_beneath_walk(root_fd, relative, flags, mode);
}

// Gives an O_PATH descriptor: good as a base for other calls, not for listing the folder. With
// `create`, missing folders are made on the way, their mode narrowed by the umask. For "a/b/c"
// with only "a" present, "b" and "c" are made; folders already made stay if a later step fails.
FdResult open_dir_beneath(int root_fd, stdfs::path const& relative, bool create, mode_t mode)
{
    auto whole = open_beneath(root_fd, relative, O_PATH | O_DIRECTORY);
    // Only a missing name leads to creation; a link, a file in the way or a denied access is
    // returned as it is.
    if (whole || !create || whole.error() != ENOENT)
        return whole;
    auto names = names_of(relative);
    if (!names)
        return std::unexpected(names.error());
    UniqueFd held;
    int at = root_fd;
    for (auto const& name : *names) {
        auto next = step_into(at, name);
        if (!next && next.error() == ENOENT) {
            // EEXIST means another process made the name in between. The second step_into judges
            // what is there now and refuses a link or a file.
            if (::mkdirat(at, name.c_str(), mode) != 0 && errno != EEXIST)
                return std::unexpected(errno);
            next = step_into(at, name);
        }
        if (!next)
            return next;
        held = std::move(*next);
        at = held.get();
    }
    // No name to step through means the root itself was asked for.
    if (!held)
        return reopen(root_fd, O_PATH | O_DIRECTORY, 0);
    return held;
}

// The path is walked from "/", so a link in any folder of it is refused, not just one at the last
// name. A relative path gives EINVAL, and one with ".." gives EXDEV.
FdResult open_nofollow(stdfs::path const& absolute, int flags, mode_t mode)
{
    if (!absolute.is_absolute())
        return std::unexpected(EINVAL);
    auto root = open_root();
    if (!root)
        return root;
    return open_beneath(root->get(), absolute.relative_path(), flags, mode);
}

FdResult open_dir_nofollow(stdfs::path const& absolute, bool create, mode_t mode)
{
    if (!absolute.is_absolute())
        return std::unexpected(EINVAL);
    auto root = open_root();
    if (!root)
        return root;
    return open_dir_beneath(root->get(), absolute.relative_path(), create, mode);
}

std::expected<struct stat, int> stat_nofollow(stdfs::path const& absolute)
{
    // O_PATH needs no read permission on the file, and the facts are read from the descriptor, so
    // they describe the entry that was opened.
    auto fd = open_nofollow(absolute, O_PATH);
    if (!fd)
        return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(errno);
    // O_PATH with O_NOFOLLOW opens a last-name link itself.
    if (S_ISLNK(st.st_mode))
        return std::unexpected(ELOOP);
    return st;
}

namespace {

    // Where a walk that resolves links as it meets them arrived: the folders held on the way (the
    // last one holding `leaf` when that exists), the link-free path, and the names past the first
    // missing one, as written.
    struct FixedWalk {
        // The first is "/", then one for each folder name in `resolved`. ".." pops both together,
        // and they must stay in step.
        std::vector<UniqueFd> held;
        stdfs::path resolved;
        // Set for an entry that is not a folder; its name is then in `resolved`, but it has no
        // place in `held`.
        UniqueFd leaf;
        std::vector<std::string> missing;
    };

    // Names are taken from a queue, and a link puts the names of its target at the front of it.
    // For "/a/l/x" with "l" leading to "../b", the queue becomes "..", "b", "x": ".." drops "a"
    // and the walk arrives at "/b/x". A missing name is no error here; each caller decides what it
    // means.
    std::expected<FixedWalk, int> walk_fixed_links(stdfs::path const& absolute, LinkTrust const& trust)
    {
        if (!absolute.is_absolute())
            return std::unexpected(EINVAL);
        auto root = open_root();
        if (!root)
            return std::unexpected(root.error());
        FixedWalk walk;
        walk.held.push_back(std::move(*root));
        walk.resolved = "/";
        std::deque<std::string> pending;
        for (auto const& part : absolute.relative_path())
            pending.push_back(part.native());
        int links = 0;
        while (!pending.empty()) {
            auto name = std::move(pending.front());
            pending.pop_front();
            if (name.empty() || name == ".")
                continue;
            // Nothing below a file: "file/x" and "file/.." are not places.
            if (walk.leaf)
                return std::unexpected(ENOTDIR);
            // Nothing can be opened below a missing name, so the rest is settled by text. In
            // "/a/new/../b", ".." takes "new" away again and "b" is looked up on disk in "a".
            if (!walk.missing.empty()) {
                if (name == "..")
                    walk.missing.pop_back();
                else
                    walk.missing.push_back(std::move(name));
                continue;
            }
            if (name == "..") {
                // The folder actually held before, never a link's parent.
                if (walk.held.size() > 1) {
                    walk.held.pop_back();
                    walk.resolved = walk.resolved.parent_path();
                }
                continue;
            }
            int const at = walk.held.back().get();
            int fd = ::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT)
                    return std::unexpected(errno);
                walk.missing.push_back(std::move(name));
                continue;
            }
            UniqueFd next(fd);
            struct stat st;
            if (::fstat(fd, &st) != 0)
                return std::unexpected(errno);
            if (S_ISDIR(st.st_mode)) {
                walk.held.push_back(std::move(next));
                walk.resolved /= name;
                continue;
            }
            if (!S_ISLNK(st.st_mode)) {
                walk.leaf = std::move(next);
                walk.resolved /= name;
                continue;
            }
            // The limit is tested first, and the trust callback is asked before the target is
            // read: a link it rejects has no influence on the walk. The callback gets the folder's
            // descriptor, that folder's link-free path and the link's name.
            if (++links > k_max_links || !trust(at, walk.resolved, name))
                return std::unexpected(ELOOP);
            std::string target(PATH_MAX, '\0');
            auto n = ::readlinkat(at, name.c_str(), target.data(), target.size());
            if (n < 0)
                return std::unexpected(errno);
            // readlinkat writes no terminator, so its count alone gives the length.
            target.resize(static_cast<size_t>(n));
            stdfs::path const to(target);
            std::vector<std::string> parts;
            for (auto const& part : to.relative_path())
                parts.push_back(part.native());
            // The target's names go ahead of those still waiting, which apply to the place the
            // link leads to.
            pending.insert(pending.begin(), parts.begin(), parts.end());
            // An absolute target starts again from "/", the one descriptor kept. A relative one
            // goes on from the link's own folder, still last in `held` because the link was never
            // added.
            if (to.is_absolute()) {
                walk.held.resize(1);
                walk.resolved = "/";
            }
        }
        return walk;
    }

} // namespace

bool entry_replaceable(int dir_fd, std::string const& name) { return replaceable_in(dir_fd, name); }

// Missing names are appended, so the result may name something that does not exist yet. It is a
// path and not a descriptor: the folders held during the walk are let go on return.
std::expected<stdfs::path, int> resolve_fixed_links(stdfs::path const& absolute, LinkTrust const& trust)
{
    auto walk = walk_fixed_links(absolute, trust);
    if (!walk)
        return std::unexpected(walk.error());
    auto out = std::move(walk->resolved);
    for (auto const& name : walk->missing)
        out /= name;
    return out;
}

FdResult open_dir_fixed_links(stdfs::path const& path)
{
    std::error_code ec;
    // Makes the path absolute against the current folder without resolving links, which is left to
    // the walk and its trust test.
    auto absolute = stdfs::absolute(path, ec);
    if (ec)
        return std::unexpected(ec.value());
    // Only links that this user could not replace are followed, such as a root-owned one in a
    // root-owned folder; another gives ELOOP.
    auto walk = walk_fixed_links(absolute,
        [](int dir_fd, stdfs::path const&, std::string const& name) { return !replaceable_in(dir_fd, name); });
    if (!walk)
        return std::unexpected(walk.error());
    if (!walk->missing.empty())
        return std::unexpected(ENOENT);
    if (walk->leaf)
        return std::unexpected(ENOTDIR);
    return std::move(walk->held.back());
}

TempFileAt::TempFileAt(int dir_fd, UniqueFd fd, std::string name, mode_t mode, bool exact_mode)
    : m_dir_fd(dir_fd)
    , m_fd(std::move(fd))
    , m_name(std::move(name))
    , m_mode(mode)
    , m_exact_mode(exact_mode)
{
}

// The source is marked done, so its destructor does not remove the file that the new object now
// answers for.
TempFileAt::TempFileAt(TempFileAt&& other) noexcept
    : m_dir_fd(other.m_dir_fd)
    , m_fd(std::move(other.m_fd))
    , m_name(std::move(other.m_name))
    , m_mode(other.m_mode)
    , m_exact_mode(other.m_exact_mode)
    , m_done(std::exchange(other.m_done, true))
{
}

// Any way out without a successful rename removes the temporary name. `m_dir_fd` is only borrowed,
// so the folder's descriptor must stay open for as long as this object lives.
TempFileAt::~TempFileAt()
{
    if (!m_done)
        ::unlinkat(m_dir_fd, m_name.c_str(), 0);
}

// The file lies in the target's own folder because rename and link do not cross file systems.
// O_EXCL ensures a fresh file, and a name already taken leads to another random one, eight tries
// in all. With `exact_mode` it stays 0600 until finish() sets the mode, so nobody else can open it
// half written.
std::expected<TempFileAt, int> TempFileAt::create(int dir_fd, std::string_view final_name, mode_t mode, bool exact_mode)
{
    thread_local std::mt19937_64 rng { std::random_device {}() };
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto name = "." + std::string(final_name) + ".zv-" + std::to_string(rng()) + ".tmp";
        int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            exact_mode ? 0600 : mode);
        if (fd >= 0)
            return TempFileAt(dir_fd, UniqueFd(fd), std::move(name), mode, exact_mode);
        if (errno != EEXIST)
            return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// write may take fewer bytes than offered, so the rest is offered again. On failure the bytes
// already written stay.
std::expected<void, int> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<uint64_t, int> copy_contents(int from_fd, int to_fd, uint64_t max_bytes)
{
    std::vector<char> buf(1 << 16);
    uint64_t copied = 0;
    while (true) {
        auto n = ::read(from_fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno);
        if (n == 0)
            return copied;
        copied += static_cast<uint64_t>(n);
        // Tested before the block is written, so the target never gets more than `max_bytes`;
        // exactly that many is accepted. Blocks written before EFBIG stay there, for the caller to
        // discard.
        if (copied > max_bytes)
            return std::unexpected(EFBIG);
        if (auto w = write_all(to_fd, std::string_view(buf.data(), static_cast<size_t>(n))); !w)
            return std::unexpected(w.error());
    }
}

// The `fs::` is needed: inside the class the plain name would find this member, not the free
// function.
std::expected<void, int> TempFileAt::write_all(std::string_view bytes) { return fs::write_all(m_fd.get(), bytes); }

// Must come after the last write and before the file is published. The mode is set before the
// flush so that it is flushed too, and fchmod ignores the umask, which makes the mode exact.
std::expected<void, int> TempFileAt::finish(bool flush)
{
    int err = 0;
    if (m_exact_mode && ::fchmod(m_fd.get(), m_mode) != 0)
        err = errno;
    if (err == 0 && flush && ::fsync(m_fd.get()) != 0)
        err = errno;
    // Closed even after an earlier error, whose code is kept; release() stops the holder from
    // closing the same number a second time.
    if (::close(m_fd.release()) != 0 && err == 0)
        err = errno;
    if (err != 0)
        return std::unexpected(err);
    return {};
}

// Readers see either the old file or the whole new one. A link under the final name is itself
// replaced, its target untouched.
std::expected<void, int> TempFileAt::rename_over(std::string const& final_name)
{
    if (::renameat(m_dir_fd, m_name.c_str(), m_dir_fd, final_name.c_str()) != 0)
        return std::unexpected(errno);
    m_done = true;
    return {};
}

std::expected<bool, int> TempFileAt::link_as_new(std::string const& final_name)
{
    // A link publishes the whole file and refuses a name already taken, link or not.
    if (::linkat(m_dir_fd, m_name.c_str(), m_dir_fd, final_name.c_str(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        return std::unexpected(errno);
    }
    // `m_done` stays false on purpose: the destructor then removes the temporary name, and the
    // file lives on under its final one.
    return true;
}

// A file or a link goes with the first call, a link without touching its target. A folder is
// emptied through its own descriptor, then removed. One descriptor stays open for each level of
// depth.
std::expected<void, int> remove_all_at(int dir_fd, std::string const& name)
{
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0)
        return {};
    // Linux answers EISDIR for a folder, POSIX allows EPERM. EPERM can also concern a file that
    // may not be removed; the open below then fails with ENOTDIR and EPERM is returned.
    if (errno != EISDIR && errno != EPERM)
        return std::unexpected(errno);
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno == ENOTDIR || errno == ELOOP ? EPERM : errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return std::unexpected(err);
    }
    // The names are gathered first, since removing entries while readdir runs may or may not
    // affect what it still lists.
    std::vector<std::string> names;
    while (auto* entry = ::readdir(dir)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    int err = 0;
    // A child that has vanished meanwhile is fine. After another error the remaining children are
    // still tried, and the first error is returned.
    for (auto const& n : names)
        if (auto removed = remove_all_at(::dirfd(dir), n); !removed && removed.error() != ENOENT && err == 0)
            err = removed.error();
    ::closedir(dir);
    if (err != 0)
        return std::unexpected(err);
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(errno);
    return {};
}

std::expected<void, int> write_replacing_at(int dir_fd, std::string const& name, std::string_view bytes)
{
    mode_t mode = 0666; // narrowed by the umask, as a plain create would be
    struct stat st;
    bool const exists = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return std::unexpected(EISDIR);
    // Only a regular file passes on its permission bits, so one with 0640 is replaced by one with
    // 0640. A link's own mode says nothing useful, so replacing it counts as a new file.
    bool const had_file = exists && S_ISREG(st.st_mode);
    if (had_file)
        mode = st.st_mode & 07777;
    auto tmp = TempFileAt::create(dir_fd, name, mode, had_file);
    if (!tmp)
        return std::unexpected(tmp.error());
    if (auto w = tmp->write_all(bytes); !w)
        return w;
    if (auto f = tmp->finish(); !f)
        return f;
    // Reached only when writing and finishing succeeded; before that, a failure leaves the old
    // file as it was and the temporary one is removed.
    return tmp->rename_over(name);
}

// Gives false when the name is taken, which is found out only at the end: the link call tests and
// publishes in one step, where a check beforehand could be overtaken by another writer.
std::expected<bool, int> write_new_only_at(int dir_fd, std::string const& name, std::string_view bytes)
{
    auto tmp = TempFileAt::create(dir_fd, name, 0666, false);
    if (!tmp)
        return std::unexpected(tmp.error());
    if (auto w = tmp->write_all(bytes); !w)
        return std::unexpected(w.error());
    if (auto f = tmp->finish(); !f)
        return std::unexpected(f.error());
    return tmp->link_as_new(name);
}

} // namespace zv::fs
