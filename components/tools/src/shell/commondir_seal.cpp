/*
 * Places a `commondir` file in a main repository's git folder while commands hold it, and deletes
 * it when the last holder goes. hold_commondir_seal counts holders per path in g_held and returns
 * a pointer to a Holder, whose destructor calls release. Both work on the map and the file under
 * g_mutex, so a release cannot delete the file between another command's check and its count. The
 * recorded device and inode tell the held file from a later replacement.
 */
#include "commondir_seal.hpp"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    struct Held {
        unsigned commands { 0 };
        dev_t dev { 0 };
        ino_t ino { 0 };
    };

    std::mutex g_mutex;
    std::map<std::string, Held> g_held;

    // Whether `dir`'s commondir is a file holding exactly the text of itself; its identity in `st`.
    bool holds_itself(int dir, struct stat& st)
    {
        // O_NOFOLLOW makes the open fail on a symbolic link, so a link to a matching file does not
        // count.
        int fd = ::openat(dir, "commondir", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Larger than the two-byte text, so a longer file reads more than 2 bytes and fails the
        // length test instead of matching by its start.
        char buf[8] = {};
        ssize_t n = ::read(fd, buf, sizeof buf);
        bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
            && n == static_cast<ssize_t>(std::strlen(k_commondir_of_itself))
            && std::memcmp(buf, k_commondir_of_itself, static_cast<size_t>(n)) == 0;
        ::close(fd);
        return same;
    }

    void release(std::string const& git_dir)
    {
        std::lock_guard lock(g_mutex);
        auto it = g_held.find(git_dir);
        // With two holders the first release goes from 2 to 1 and stops here; the second reaches 0
        // and goes on to the file.
        if (it == g_held.end() || --it->second.commands > 0)
            return;
        auto held = it->second;
        g_held.erase(it);
        int dir = ::open(git_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return;
        // Only the file put there: one the user has written since stays.
        struct stat st { };
        if (holds_itself(dir, st) && st.st_dev == held.dev && st.st_ino == held.ino)
            (void)::unlinkat(dir, "commondir", 0);
        ::close(dir);
    }

    struct Holder {
        explicit Holder(std::string git_dir)
            : key(std::move(git_dir))
        {
        }
        Holder(Holder const&) = delete;
        Holder& operator=(Holder const&) = delete;
        ~Holder() { release(key); }
        std::string key;
    };

} // namespace

std::shared_ptr<void> hold_commondir_seal(std::filesystem::path const& git_dir)
{
    std::string key = git_dir.string();
    std::lock_guard lock(g_mutex);
    int dir = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return {};
    struct stat head { };
    bool main_repository = ::fstatat(dir, "HEAD", &head, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(head.st_mode);
    struct stat st { };
    auto it = g_held.find(key);
    bool ours
        = it != g_held.end() && holds_itself(dir, st) && st.st_dev == it->second.dev && st.st_ino == it->second.ino;
    if (!ours && main_repository) {
        // One left by a run that ended without taking it away is taken as this run's.
        if (!holds_itself(dir, st)) {
            // O_EXCL fails on an existing `commondir`, so one with other content is left untouched
            // and the caller gets no seal.
            int fd = ::openat(dir, "commondir", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                auto size = std::strlen(k_commondir_of_itself);
                bool written
                    = ::write(fd, k_commondir_of_itself, size) == static_cast<ssize_t>(size) && ::fstat(fd, &st) == 0;
                ::close(fd);
                if (!written)
                    (void)::unlinkat(dir, "commondir", 0);
                else
                    ours = true;
            }
        } else {
            ours = true;
        }
        if (ours) {
            // Creates the entry with a zero count, or refreshes the identity of an existing one
            // while keeping its earlier holders.
            g_held[key].dev = st.st_dev;
            g_held[key].ino = st.st_ino;
        }
    }
    ::close(dir);
    if (!ours)
        return {};
    ++g_held[key].commands;
    return std::make_shared<Holder>(std::move(key));
}

} // namespace zv::tools
