#pragma once
// Makes the entries of a folder impossible to add or remove for the test's lifetime, also when
// the tests run as root (where folder permissions are ignored): the immutable flag then.
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zv::session_state::testing {

class FrozenFolder {
public:
    explicit FrozenFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
        if (::geteuid() != 0) {
            std::filesystem::permissions(
                m_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            m_frozen = true;
            return;
        }
        m_frozen = set_immutable(true);
    }
    ~FrozenFolder() { thaw(); }
    FrozenFolder(FrozenFolder const&) = delete;
    FrozenFolder& operator=(FrozenFolder const&) = delete;

    // False where the file system offers neither way.
    bool frozen() const { return m_frozen; }

    void thaw()
    {
        if (!m_frozen)
            return;
        if (::geteuid() != 0)
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
        else
            set_immutable(false);
        m_frozen = false;
    }

private:
    bool set_immutable(bool on)
    {
        int const fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::filesystem::path m_path;
    bool m_frozen { false };
};

} // namespace zv::session_state::testing
