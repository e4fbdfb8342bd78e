#pragma once
// Writers of one data folder exclude each other across processes, not only across threads.
#include <filesystem>

namespace zv::session_state {

// An exclusive flock on `path` (created when missing) until destroyed; a file that cannot be
// opened leaves the guard empty, and the caller goes on with its in-process lock alone.
class FolderLock {
public:
    FolderLock() = default;
    explicit FolderLock(std::filesystem::path const& path);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(FolderLock const&) = delete;
    FolderLock& operator=(FolderLock const&) = delete;
    ~FolderLock();

    bool held() const { return m_fd >= 0; }

private:
    int m_fd { -1 };
};

} // namespace zv::session_state
