#pragma once

#include <filesystem>
#include <optional>

namespace zv::shell {
class App;
}

namespace zv::app {

// One running instance per data folder: a lock held for the life of the process.
class InstanceLock {
public:
    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    ~InstanceLock();

    // Held when this process is the first on `data_dir`; nullopt when another instance holds
    // it and answers the request to raise its main window, or, not answering (it may be
    // ending), keeps it a few seconds more. A folder that cannot be locked at all (read-only,
    // say) is not a reason to refuse the start: the lock is then held by nobody.
    static std::optional<InstanceLock> acquire(std::filesystem::path const& data_dir);

    // Raises "main" when a later start on the same folder asks for it.
    void answer_raise_requests(shell::App& app);

private:
    InstanceLock(int fd, int listener);
    int m_fd { -1 };
    int m_listener { -1 };
};

} // namespace zv::app
