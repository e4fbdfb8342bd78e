#pragma once
// The folder walker of listing, search and mentions: hidden entries skipped, ignore files
// honoured, links never followed, a folder before its contents, file-system order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct WalkEntry {
    // The entry's path, the walked folder's path with the names below it joined on, as text:
    // NUL-terminated and valid during the visit only. `path()` makes the path object on first use.
    std::string_view text;
    std::string_view name; // the last name, at the end of `text`
    bool is_dir { false }; // a real folder, never a link
    bool is_symlink { false };
    bool is_file { false }; // a regular file
    int dir_fd { -1 }; // the containing folder, open during the visit (for *at calls)

    std::filesystem::path const& path() const;

private:
    mutable std::optional<std::filesystem::path> m_path;
};

struct WalkSettings {
    // false: the git rules (.gitignore, exclude file, global excludes) apply only inside a repository.
    bool git_rules_everywhere { true };
    // A hidden ignore file of the caller's own (".rgignore"), outranking .ignore; none when empty.
    std::string_view custom_ignore_name;
    // false prunes the entry: not reported and, for a folder, not descended into.
    std::function<bool(std::string_view name)> keep_entry;
};

// Calls `visit` for every surviving entry below `root` (never `root` itself); `visit` answers
// false to end the walk. Unreadable folders and vanished entries are skipped.
void walk_folder(std::filesystem::path const& root, WalkSettings const& settings,
    std::function<bool(WalkEntry const&)> const& visit);

// Where an entry stands in the walk's order: the indices of its folders and its own index
// within its folder. Comparing places compares walk order, a folder before its contents.
struct WalkPlace {
    std::vector<uint32_t> const* folder { nullptr };
    uint32_t index { 0 };
    unsigned worker { 0 }; // which of the walk's threads runs the visit, below `threads`

    std::vector<uint32_t> key() const;
};

// How many threads a parallel walk gets: one per core, at most 8.
unsigned walk_thread_count();

// The same walk over `threads` threads made once for it: folders go to whichever thread is
// free, a folder's subfolders are visited as it is listed and its files then, in batches that
// may run on other threads, so `visit` runs on several threads at once, out of order, and
// learns each entry's place in the sequential order.
void walk_folder_parallel(std::filesystem::path const& root, WalkSettings const& settings, unsigned threads,
    std::function<bool(WalkEntry const&, WalkPlace const&)> const& visit);

} // namespace zv::tools
