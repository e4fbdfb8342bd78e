#include "walker.hpp"

#include "ignore_rules.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <core/fs.hpp>
#include <core/paths.hpp>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // One folder's own ignore files, linked to its parent's.
    struct Level {
        std::optional<IgnoreFile> custom_ignore;
        std::optional<IgnoreFile> dot_ignore;
        std::optional<IgnoreFile> git_ignore;
        std::shared_ptr<Level const> parent;
        bool any_rules { false }; // this level or one above has a rule file
    };
    using LevelPtr = std::shared_ptr<Level const>;

    // What one read of a folder's listing may bring.
    constexpr size_t k_listing_bytes = 32 * 1024;

    struct Child {
        std::string name;
        unsigned char type;
    };

    // `folder` and `name` joined as the path's `/` joins them, into `out`.
    void join_path_text(std::string& out, std::string_view folder, std::string_view name)
    {
        out.assign(folder);
        if (!out.empty() && !out.ends_with('/'))
            out += '/';
        out += name;
    }

    // One surviving entry of a folder being listed.
    struct Listed {
        Child& child;
        uint32_t index;
        std::string_view absolute;
        int dir_fd; // the folder, open while it is listed

        bool is_dir() const { return child.type == DT_DIR; }

        // The entry, its path's text kept in `text`.
        WalkEntry entry(fs::path const& folder, std::string& text) const
        {
            WalkEntry out;
            join_path_text(text, folder.native(), child.name);
            out.text = text;
            out.name = out.text.substr(out.text.size() - child.name.size());
            out.is_dir = is_dir();
            out.is_symlink = child.type == DT_LNK;
            out.is_file = child.type == DT_REG;
            out.dir_fd = dir_fd;
            return out;
        }
    };

    // A folder below the one open at `parent`, opened without following a link: a folder swapped
    // for a link once its parent was listed is not walked through. The start folder by its path.
    zv::fs::UniqueFd open_folder(int parent, char const* name)
    {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (parent >= 0)
            flags |= O_NOFOLLOW;
        return zv::fs::UniqueFd { ::openat(parent >= 0 ? parent : AT_FDCWD, name, flags) };
    }

    // The rules of one walk, fixed before it starts and then read from any thread.
    class WalkRules {
    public:
        WalkRules(WalkSettings const& settings)
            : m_settings(settings)
        {
        }

        // The levels of the start folder and of the folders above it; false when the start
        // folder cannot be made absolute.
        bool prepare(fs::path const& root)
        {
            std::error_code ec;
            m_absolute_root = fs::absolute(root, ec);
            if (ec)
                return false;
            auto git_root = find_git_root(m_absolute_root);
            m_git_rules = m_settings.git_rules_everywhere || git_root.has_value();
            fs::path rules_base = git_root.value_or(m_absolute_root);
            if (git_root && fs::is_directory(*git_root / ".git", ec))
                m_exclude = IgnoreFile::load(*git_root / ".git" / "info" / "exclude", rules_base);
            if (m_git_rules) {
                if (auto global = global_git_excludes_path())
                    m_global = IgnoreFile::load(*global, rules_base);
            }
            // Ignore files of the folders above the start folder, outermost first.
            std::vector<fs::path> above;
            for (auto p = m_absolute_root.parent_path(); !p.empty(); p = p.parent_path()) {
                above.push_back(p);
                if (p == p.parent_path())
                    break;
            }
            for (auto it = above.rbegin(); it != above.rend(); ++it)
                m_root_level = load_level(*it, m_root_level);
            m_root_level = load_level(m_absolute_root, m_root_level);
            return true;
        }

        fs::path const& absolute_root() const { return m_absolute_root; }
        LevelPtr const& root_level() const { return m_root_level; }

        // `custom`, `dot` and `git`: whether the folder may hold each kind of ignore file at all.
        LevelPtr load_level(
            fs::path const& folder, LevelPtr parent, bool custom = true, bool dot = true, bool git = true) const
        {
            auto level = std::make_shared<Level>();
            if (custom && !m_settings.custom_ignore_name.empty())
                level->custom_ignore = IgnoreFile::load(folder / m_settings.custom_ignore_name, folder);
            if (dot)
                level->dot_ignore = IgnoreFile::load(folder / ".ignore", folder);
            if (m_git_rules && git)
                level->git_ignore = IgnoreFile::load(folder / ".gitignore", folder);
            level->any_rules
                = level->custom_ignore || level->dot_ignore || level->git_ignore || (parent && parent->any_rules);
            level->parent = std::move(parent);
            return level;
        }

        bool any_rules(Level const& level) const { return m_exclude || m_global || level.any_rules; }

        // One kind of ignore file outranks the next at every depth: the nearest custom file
        // with a matching rule decides, then the nearest .ignore, then the nearest .gitignore,
        // so a parent's .ignore beats a child's .gitignore negation.
        bool ignored(Level const& innermost, std::string_view absolute, bool is_dir) const
        {
            for (auto kind : { &Level::custom_ignore, &Level::dot_ignore, &Level::git_ignore }) {
                for (auto const* level = &innermost; level; level = level->parent.get()) {
                    auto const& file = level->*kind;
                    if (!file)
                        continue;
                    auto v = file->match(absolute, is_dir);
                    if (v != IgnoreVerdict::None)
                        return v == IgnoreVerdict::Ignore;
                }
            }
            for (auto const* file : { &m_exclude, &m_global }) {
                if (!*file)
                    continue;
                auto v = (*file)->match(absolute, is_dir);
                if (v != IgnoreVerdict::None)
                    return v == IgnoreVerdict::Ignore;
            }
            return false;
        }

        // The entries of the folder open at `dir_fd` that survive the hidden rule, the pruning
        // predicate and the ignore rules, in file-system order; `visit` gets each as a `Listed`
        // and answers false to stop. With `own_level_pending`, `level` comes in as the parent's
        // and leaves as the folder's own, read once the listing says which ignore files it has.
        template<typename Visit>
        bool each_entry(
            int dir_fd, fs::path const& absolute_folder, LevelPtr& level, bool own_level_pending, Visit&& visit) const
        {
            if (dir_fd < 0)
                return true;
            std::vector<Child> children;
            bool has_custom_ignore = false;
            bool has_dot_ignore = false;
            bool has_git_ignore = false;
            // Read from the kernel in place of a directory stream, whose opening checks the
            // descriptor again and which would need a copy of it to outlive the listing. One
            // buffer per thread: a folder is read whole before any of its entries is visited.
            thread_local std::unique_ptr<char[]> const buffer(new char[k_listing_bytes]);
            while (true) {
                auto n = ::getdents64(dir_fd, buffer.get(), k_listing_bytes);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                for (ssize_t at = 0; at < n;) {
                    dirent64 ent;
                    std::memcpy(&ent, buffer.get() + at, offsetof(dirent64, d_name));
                    char const* raw_name = buffer.get() + at + offsetof(dirent64, d_name);
                    at += ent.d_reclen;
                    std::string_view name = raw_name;
                    if (name.starts_with('.')) {
                        // Hidden, and "." and ".."; the ignore files among them are only noted.
                        has_custom_ignore = has_custom_ignore
                            || (!m_settings.custom_ignore_name.empty() && name == m_settings.custom_ignore_name);
                        has_dot_ignore = has_dot_ignore || name == ".ignore";
                        has_git_ignore = has_git_ignore || name == ".gitignore";
                        continue;
                    }
                    unsigned char type = ent.d_type;
                    if (type == DT_UNKNOWN) {
                        struct stat st;
                        if (::fstatat(dir_fd, raw_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                            continue;
                        type = S_ISDIR(st.st_mode) ? DT_DIR
                            : S_ISLNK(st.st_mode)  ? DT_LNK
                            : S_ISREG(st.st_mode)  ? DT_REG
                                                   : DT_UNKNOWN;
                    }
                    children.push_back({ std::string(name), type });
                }
            }
            // No open per folder for the ignore files most folders do not have.
            if (own_level_pending)
                level = load_level(
                    absolute_folder, std::move(level), has_custom_ignore, has_dot_ignore, has_git_ignore);
            bool rules = any_rules(*level);
            // Each entry's absolute path as text, for the ignore rules: no path object per entry.
            std::string absolute = absolute_folder.native();
            if (!absolute.ends_with('/'))
                absolute += '/';
            size_t stem = absolute.size();
            for (uint32_t index = 0; index < children.size(); ++index) {
                auto& child = children[index];
                if (m_settings.keep_entry && !m_settings.keep_entry(child.name))
                    continue;
                bool is_dir = child.type == DT_DIR;
                absolute.resize(stem);
                absolute += child.name;
                if (rules && ignored(*level, absolute, is_dir))
                    continue;
                if (!visit(Listed { child, index, absolute, dir_fd }))
                    return false;
            }
            return true;
        }

    private:
        WalkSettings const& m_settings;
        fs::path m_absolute_root;
        bool m_git_rules { true };
        LevelPtr m_root_level;
        std::optional<IgnoreFile> m_exclude;
        std::optional<IgnoreFile> m_global;
    };

    // Returns false when the visitor ended the walk. `level` as `each_entry` takes it.
    bool descend(WalkRules const& rules, zv::fs::UniqueFd fd, fs::path const& folder, fs::path const& absolute_folder,
        LevelPtr level, bool own_level_pending, std::function<bool(WalkEntry const&)> const& visit)
    {
        std::string text;
        return rules.each_entry(fd.get(), absolute_folder, level, own_level_pending, [&](Listed const& listed) {
            auto entry = listed.entry(folder, text);
            if (!visit(entry))
                return false;
            if (entry.is_dir)
                return descend(rules, open_folder(listed.dir_fd, listed.child.name.c_str()), entry.path(),
                    fs::path(listed.absolute), level, true, visit);
            return true;
        });
    }

    // A file of a folder whose files are visited apart from its listing.
    struct DeferredFile {
        std::string name;
        unsigned char type { DT_UNKNOWN };
        uint32_t index { 0 };
    };

    // A folder to list, or (with `files`) a batch of one listed folder's files to visit.
    struct FolderTask {
        fs::path path;
        fs::path absolute;
        LevelPtr level; // the parent's while `level_pending`
        std::vector<uint32_t> key;
        std::vector<DeferredFile> files;
        // The folder holding `files`; for a folder to list, its parent (none for the start).
        std::shared_ptr<zv::fs::UniqueFd> dir;
        std::string name; // of a folder to list, in its parent
        bool level_pending { false };
    };

    // A folder's files go to the other threads in batches of this many, so that one large
    // folder is not searched by one thread alone.
    constexpr size_t k_file_batch = 48;

    // Folders shared by the walk's threads. Last in, first out: a thread takes the folder found
    // most recently, which keeps the walk close to its sequential order.
    class FolderQueue {
    public:
        void push(std::vector<FolderTask>& tasks)
        {
            if (tasks.empty())
                return;
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return tasks.clear();
            // The first subfolder ends on top.
            for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
                m_tasks.push_back(std::move(*it));
            m_pending += tasks.size();
            tasks.clear();
            m_cv.notify_all();
        }

        // The next folder, or none once every folder is read or the walk was stopped.
        std::optional<FolderTask> take()
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stopped || !m_tasks.empty() || m_pending == 0; });
            if (m_stopped || m_tasks.empty())
                return std::nullopt;
            auto task = std::move(m_tasks.back());
            m_tasks.pop_back();
            return task;
        }

        void done()
        {
            std::lock_guard lock(m_mutex);
            if (--m_pending == 0)
                m_cv.notify_all();
        }

        void stop()
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_stop_seen.store(true, std::memory_order_relaxed);
            m_cv.notify_all();
        }

        // Read at every entry: no lock.
        bool stopped() const { return m_stop_seen.load(std::memory_order_relaxed); }

    private:
        mutable std::mutex m_mutex;
        std::condition_variable m_cv;
        std::vector<FolderTask> m_tasks;
        size_t m_pending { 0 };
        bool m_stopped { false };
        std::atomic<bool> m_stop_seen { false };
    };

} // namespace

fs::path const& WalkEntry::path() const
{
    if (!m_path)
        m_path.emplace(text);
    return *m_path;
}

std::vector<uint32_t> WalkPlace::key() const
{
    std::vector<uint32_t> out;
    if (folder) {
        out.reserve(folder->size() + 1);
        out = *folder;
    }
    out.push_back(index);
    return out;
}

// One walker per core up to twelve, as rg starts by default: past eight the reads of a large tree
// still gain, and the two tools then share the machine alike.
unsigned walk_thread_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 12u); }

void walk_folder(fs::path const& root, WalkSettings const& settings, std::function<bool(WalkEntry const&)> const& visit)
{
    WalkRules rules(settings);
    if (!rules.prepare(root))
        return;
    descend(rules, open_folder(-1, root.c_str()), root, rules.absolute_root(), rules.root_level(), false, visit);
}

void walk_folder_parallel(fs::path const& root, WalkSettings const& settings, unsigned threads,
    std::function<bool(WalkEntry const&, WalkPlace const&)> const& visit)
{
    WalkRules rules(settings);
    if (!rules.prepare(root))
        return;
    FolderQueue queue;
    std::vector<FolderTask> first(1);
    first[0].path = root;
    first[0].absolute = rules.absolute_root();
    first[0].level = rules.root_level();
    queue.push(first);

    // Answers false when the visitor ended the walk.
    auto visit_files = [&](FolderTask const& task, std::vector<DeferredFile> const& files, size_t from, size_t to,
                           unsigned worker) {
        WalkPlace place { &task.key, 0, worker };
        int fd = task.dir ? task.dir->get() : -1;
        // One text for the batch's paths: no path object per file unless the visitor asks.
        std::string text;
        for (size_t i = from; i < to; ++i) {
            if (queue.stopped())
                return false;
            auto const& f = files[i];
            WalkEntry entry;
            join_path_text(text, task.path.native(), f.name);
            entry.text = text;
            entry.name = entry.text.substr(entry.text.size() - f.name.size());
            entry.is_symlink = f.type == DT_LNK;
            entry.is_file = f.type == DT_REG;
            entry.dir_fd = fd;
            place.index = f.index;
            if (!visit(entry, place)) {
                queue.stop();
                return false;
            }
        }
        return true;
    };

    auto work = [&](unsigned worker) {
        std::vector<FolderTask> found;
        while (auto task = queue.take()) {
            if (!task->files.empty()) {
                visit_files(*task, task->files, 0, task->files.size(), worker);
                queue.done();
                continue;
            }
            WalkPlace place { &task->key, 0, worker };
            std::vector<DeferredFile> files;
            // Kept open for the batches of files and for opening the subfolders below it.
            auto dir = std::make_shared<zv::fs::UniqueFd>(
                task->dir ? open_folder(task->dir->get(), task->name.c_str()) : open_folder(-1, root.c_str()));
            task->dir.reset();
            std::string text;
            bool go_on = rules.each_entry(
                dir->get(), task->absolute, task->level, task->level_pending, [&](Listed const& listed) {
                    if (queue.stopped())
                        return false;
                    if (!listed.is_dir()) {
                        // Visited once the folder's subfolders are handed out.
                        files.push_back({ std::move(listed.child.name), listed.child.type, listed.index });
                        return true;
                    }
                    auto entry = listed.entry(task->path, text);
                    place.index = listed.index;
                    if (!visit(entry, place)) {
                        queue.stop();
                        return false;
                    }
                    FolderTask sub;
                    sub.path = entry.path();
                    sub.absolute = fs::path(listed.absolute);
                    sub.level = task->level;
                    sub.key = place.key();
                    sub.dir = dir;
                    sub.name = listed.child.name;
                    sub.level_pending = true;
                    found.push_back(std::move(sub));
                    return true;
                });
            if (go_on) {
                queue.push(found);
                task->dir = dir;
                // The files past the first batch go to whichever threads are free; this one
                // visits the first batch.
                for (size_t from = k_file_batch; from < files.size(); from += k_file_batch) {
                    auto to = std::min(files.size(), from + k_file_batch);
                    FolderTask batch;
                    batch.path = task->path;
                    batch.key = task->key;
                    batch.files.assign(std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(to)));
                    batch.dir = dir;
                    found.push_back(std::move(batch));
                }
                queue.push(found);
                visit_files(*task, files, 0, std::min(files.size(), k_file_batch), worker);
            }
            found.clear();
            queue.done();
        }
    };

    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < std::max(threads, 1u); ++t)
        helpers.emplace_back([&, t] {
            set_current_thread_name("search-walker");
            work(t);
        });
    work(0);
    for (auto& helper : helpers)
        helper.join();
}

} // namespace zv::tools
