#pragma once
// The shared steps of the JSON-lines journals that keep one older generation ("x.jsonl" and
// "x.jsonl.1"): a cross-process lock, the rotation and the whole-buffer append.
#include <core/error.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::journal {

// An exclusive flock on a lock file, held for the object's scope. A lock file that cannot be
// opened leaves the holder unlocked: the journal is still written, only not serialised.
class FileLock {
public:
    enum class Wait { yes, no };
    // With `Wait::no`, a lock another holder keeps is not waited for: `held()` then says false.
    explicit FileLock(std::filesystem::path const& lock_path, Wait wait = Wait::yes);
    ~FileLock();
    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

    bool held() const { return m_held; }

private:
    int m_fd { -1 };
    bool m_held { false };
};

// The journal's path with ".1" appended: the previous generation.
std::filesystem::path previous_generation(std::filesystem::path const& journal);

// Moves the journal over its previous generation when `due` says so. `due` gets the current
// size, or none when it cannot be read (the file is absent). Answers whether it rotated; the
// error is the rename's text.
Result<bool> rotate_journal(std::filesystem::path const& journal, std::function<bool(std::optional<uint64_t>)> const& due);

// Where a whole-buffer append stopped.
struct AppendFailure {
    enum class Stage { Open, Write } stage;
    std::string text; // the operating system's error text
};

// Opens for appending (created 0600 when missing, and made so when it was open to others: the
// journals hold errors that may quote the user's data), writes all of `bytes`, closes. Called
// under the journal's lock, with whole lines: a last line left without its line feed (a write cut
// by a kill) is closed first, and a write that fails leaves nothing of `bytes` behind.
std::optional<AppendFailure> append_whole(std::filesystem::path const& path, std::string_view bytes);

} // namespace zv::journal
