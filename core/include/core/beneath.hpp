#pragma once
#include <core/fs.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Opening a path so that what was checked is what is used. Every name is looked up beneath a
// folder already held, and no link is followed on the way: a link met gives ELOOP, a ".." that
// would climb out gives EXDEV. Errors are errno values.
namespace zv::fs {

// Writes all of `bytes` to `fd`, going on after a short write or a signal; the errno of a failure.
std::expected<void, int> write_all(int fd, std::string_view bytes);
// Copies what `from_fd` reads, to its end, onto `to_fd`: the count of bytes, or EFBIG as soon as
// the source holds more than `max_bytes` (counted as read, whatever the size said before).
std::expected<uint64_t, int> copy_contents(int from_fd, int to_fd, uint64_t max_bytes = UINT64_MAX);

using FdResult = std::expected<UniqueFd, int>;

// `relative` beneath `root_fd`, opened with `flags` (O_NOFOLLOW is implied): openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel answers it, else open_beneath_walk.
FdResult open_beneath(int root_fd, std::filesystem::path const& relative, int flags, mode_t mode = 0);
// The road of kernels without openat2: one O_NOFOLLOW open per name. Public so that tests hold
// both roads to the same cases.
FdResult open_beneath_walk(int root_fd, std::filesystem::path const& relative, int flags, mode_t mode = 0);
// The folder `relative` beneath `root_fd` as an O_PATH descriptor. With `create`, missing folders
// are made one by one with mkdirat inside the folder held at that moment.
FdResult open_dir_beneath(int root_fd, std::filesystem::path const& relative, bool create, mode_t mode = 0777);

// The same from "/" for an absolute path that holds no link (a canonical path): a link put in
// the place of one of its folders after it was made canonical is met, never followed.
FdResult open_nofollow(std::filesystem::path const& absolute, int flags, mode_t mode = 0);
FdResult open_dir_nofollow(std::filesystem::path const& absolute, bool create, mode_t mode = 0777);
// The status of what `absolute` names, reached the same way: ELOOP when a link stands anywhere on
// it, its last name included, so a probe never reports on what a link points to.
std::expected<struct stat, int> stat_nofollow(std::filesystem::path const& absolute);

// The folder at `path` as given, in one pass: a link is followed only where it sits in a folder
// this user cannot write (the system's own layout, such as /home pointing elsewhere); a link in
// a writable folder, which a confined command could have put there, gives ELOOP.
FdResult open_dir_fixed_links(std::filesystem::path const& path);

// Whether a confined command running as this user could replace the entry `name` of the folder
// held by `dir_fd` (put a link in its place): a folder it may write, unless a sticky bit keeps
// another owner's entry.
bool entry_replaceable(int dir_fd, std::string const& name);

// Whether the walk follows the link `name` met in the folder held by `dir_fd`, whose link-free
// path is `dir`.
using LinkTrust = std::function<bool(int dir_fd, std::filesystem::path const& dir, std::string const& name)>;

// `absolute` with its links resolved as a walk from "/" meets them, one name at a time through
// held folders: a link is followed only where `trust` allows it, any other gives ELOOP, and ".."
// climbs back to the folder actually held before. Names past the first missing one are kept as
// written (a ".." among them drops the one before). The answer holds no link, "." or "..".
std::expected<std::filesystem::path, int> resolve_fixed_links(std::filesystem::path const& absolute, LinkTrust const& trust);

// A temporary file inside a held folder (".<name>.zv-<n>.tmp"), removed through that folder
// unless it was published under its final name.
class TempFileAt {
public:
    // `mode` is narrowed by the umask unless `exact_mode`.
    static std::expected<TempFileAt, int> create(int dir_fd, std::string_view final_name, mode_t mode, bool exact_mode);
    TempFileAt(TempFileAt&& other) noexcept;
    TempFileAt& operator=(TempFileAt&&) = delete;
    ~TempFileAt();

    int fd() const { return m_fd.get(); }
    std::string const& name() const { return m_name; }
    std::expected<void, int> write_all(std::string_view bytes);
    // Sets the exact mode when asked, flushes unless told not to, and closes.
    std::expected<void, int> finish(bool flush = true);
    // Renames over `final_name` (a link there is replaced, never followed).
    std::expected<void, int> rename_over(std::string const& final_name);
    // Links under `final_name` only when nothing has that name: false when it is taken.
    std::expected<bool, int> link_as_new(std::string const& final_name);

private:
    TempFileAt(int dir_fd, UniqueFd fd, std::string name, mode_t mode, bool exact_mode);
    int m_dir_fd;
    UniqueFd m_fd;
    std::string m_name;
    mode_t m_mode;
    bool m_exact_mode;
    bool m_done { false };
};

// Removes `name` inside `dir_fd` and, for a folder, everything in it, never following a link
// (a link is removed itself). ENOENT when nothing has that name.
std::expected<void, int> remove_all_at(int dir_fd, std::string const& name);

// Writes `bytes` beside `name` inside `dir_fd`, flushes, keeps an existing file's mode and
// renames over it, so a failed write never leaves the file truncated.
std::expected<void, int> write_replacing_at(int dir_fd, std::string const& name, std::string_view bytes);
// Publishes the whole file under `name` only when nothing has that name (two writers racing for
// a name get one file each or one refusal): false when the name is taken.
std::expected<bool, int> write_new_only_at(int dir_fd, std::string const& name, std::string_view bytes);

} // namespace zv::fs
