#include "seal_placeholders.hpp"

#include <core/fs.hpp>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

namespace {

    using Fd = zv::fs::UniqueFd;

    struct Id {
        dev_t dev { 0 };
        ino_t ino { 0 };
        bool operator==(Id const&) const = default;
    };

    Id id_of(struct stat const& st) { return { st.st_dev, st.st_ino }; }

    // The two ids are recorded when the entry is made or taken over, and release deletes only if
    // both still match.
    struct Held {
        unsigned commands { 0 };
        Placeholder kind { Placeholder::folder };
        Id folder;
        Id entry;
    };

    std::mutex g_mutex;
    std::map<std::string, Held> g_held;

    // Whether `name` in `dir` is a file holding exactly the text of the commondir stand-in.
    bool holds_itself(int dir, char const* name)
    {
        Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return false;
        // Larger than the two-byte text, so a longer file shows up in the length test: ".\n" reads
        // as 2, "./x\n" as 4. A failed read gives -1 and is refused there too, before memcmp could
        // take it as a size.
        char buf[8] = {};
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        struct stat st { };
        return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
            && n == static_cast<ssize_t>(std::strlen(k_commondir_of_itself))
            && std::memcmp(buf, k_commondir_of_itself, static_cast<size_t>(n)) == 0;
    }

    // Still as it was made: an empty folder is removed by rmdir alone, which fails otherwise.
    bool as_made(int dir, char const* name, Placeholder kind, struct stat const& st)
    {
        switch (kind) {
        case Placeholder::folder:
            return S_ISDIR(st.st_mode);
        case Placeholder::empty_file:
            return S_ISREG(st.st_mode) && st.st_size == 0;
        case Placeholder::commondir_of_itself:
            return holds_itself(dir, name);
        }
        return false;
    }

    bool make(int dir, char const* name, Placeholder kind)
    {
        if (kind == Placeholder::folder)
            return ::mkdirat(dir, name, 0755) == 0;
        // O_EXCL makes this fail if the name has appeared since the caller looked, so nothing
        // existing is overwritten.
        Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd)
            return false;
        if (kind == Placeholder::empty_file)
            return true;
        // A partial write would leave a text that holds_itself rejects, so the file is removed and
        // the call fails.
        auto size = std::strlen(k_commondir_of_itself);
        if (::write(fd.get(), k_commondir_of_itself, size) == static_cast<ssize_t>(size))
            return true;
        (void)::unlinkat(dir, name, 0);
        return false;
    }

    void release(std::string const& folder, std::string const& name)
    {
        std::lock_guard lock(g_mutex);
        // With two holders the first release brings the count from 2 to 1 and leaves the disk
        // alone; the second reaches 0 and goes on to the removal.
        auto it = g_held.find(folder + "/" + name);
        if (it == g_held.end() || --it->second.commands > 0)
            return;
        auto held = it->second;
        g_held.erase(it);
        // The path may lead to another folder by now, hence the check against the recorded id
        // before anything is removed through this descriptor.
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat at { }, st { };
        if (!dir || ::fstat(dir.get(), &at) != 0 || id_of(at) != held.folder)
            return;
        // Only what was put there: one the user has written or replaced since stays.
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || id_of(st) != held.entry
            || !as_made(dir.get(), name.c_str(), held.kind, st))
            return;
        (void)::unlinkat(dir.get(), name.c_str(), held.kind == Placeholder::folder ? AT_REMOVEDIR : 0);
    }

    // Not copyable, because each destruction gives back exactly one count. The destructor locks
    // g_mutex, so the last pointer must not be dropped by code that holds it.
    struct Holder {
        Holder(std::string f, std::string n)
            : folder(std::move(f))
            , name(std::move(n))
        {
        }
        Holder(Holder const&) = delete;
        Holder& operator=(Holder const&) = delete;
        ~Holder() { release(folder, name); }
        std::string folder;
        std::string name;
    };

} // namespace

std::shared_ptr<void> hold_placeholder(std::filesystem::path const& folder, char const* name, Placeholder kind)
{
    std::string key = folder.string() + "/" + name;
    std::lock_guard lock(g_mutex);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat at { }, st { };
    if (!dir || ::fstat(dir.get(), &at) != 0)
        return {};
    auto it = g_held.find(key);
    bool present = ::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A listed entry counts only while both the folder and the file are the recorded ones;
    // otherwise the path is judged afresh as if unlisted.
    bool ours = it != g_held.end() && present && it->second.folder == id_of(at) && it->second.entry == id_of(st);
    if (!ours) {
        // A stand-in left by a run that ended without taking it away is taken as this run's.
        bool left_behind = present && kind == Placeholder::commondir_of_itself && holds_itself(dir.get(), name);
        if (present && !left_behind)
            return {};
        if (!present && (!make(dir.get(), name, kind) || ::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0))
            return {};
        // An entry already listed for this path keeps its count, since its earlier holders will
        // still call release.
        auto& held = g_held[key];
        held.kind = kind;
        held.folder = id_of(at);
        held.entry = id_of(st);
    }
    ++g_held[key].commands;
    return std::make_shared<Holder>(folder.string(), name);
}

std::shared_ptr<void> hold_commondir_seal(std::filesystem::path const& git_dir)
{
    // lstat does not follow links, so a HEAD that is a symbolic link gets no seal.
    struct stat head { };
    if (::lstat((git_dir / "HEAD").c_str(), &head) != 0 || !S_ISREG(head.st_mode))
        return {};
    return hold_placeholder(git_dir, "commondir", Placeholder::commondir_of_itself);
}

} // namespace zv::tools
