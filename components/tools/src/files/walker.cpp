#include "walker.hpp"

#include "ignore_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // One folder's own ignore files; .ignore outranks .gitignore.
    struct Level {
        std::optional<IgnoreFile> dot_ignore;
        std::optional<IgnoreFile> git_ignore;
    };

    class Walk {
    public:
        Walk(WalkSettings const& settings, std::function<bool(WalkEntry const&)> const& visit)
            : m_settings(settings)
            , m_visit(visit)
        {
        }

        void run(fs::path const& root)
        {
            std::error_code ec;
            auto absolute_root = fs::absolute(root, ec);
            if (ec)
                return;
            auto git_root = find_git_root(absolute_root);
            m_git_rules = m_settings.git_rules_everywhere || git_root.has_value();
            fs::path rules_base = git_root.value_or(absolute_root);
            if (git_root && fs::is_directory(*git_root / ".git", ec))
                m_exclude = IgnoreFile::load(*git_root / ".git" / "info" / "exclude", rules_base);
            if (m_git_rules) {
                if (auto global = global_git_excludes_path())
                    m_global = IgnoreFile::load(*global, rules_base);
            }
            // Ignore files of the folders above the start folder, outermost first.
            std::vector<fs::path> above;
            for (auto p = absolute_root.parent_path(); !p.empty(); p = p.parent_path()) {
                above.push_back(p);
                if (p == p.parent_path())
                    break;
            }
            for (auto it = above.rbegin(); it != above.rend(); ++it)
                m_levels.push_back(load_level(*it));
            m_levels.push_back(load_level(absolute_root));
            descend(root, absolute_root);
        }

    private:
        Level load_level(fs::path const& folder)
        {
            Level level;
            level.dot_ignore = IgnoreFile::load(folder / ".ignore", folder);
            if (m_git_rules)
                level.git_ignore = IgnoreFile::load(folder / ".gitignore", folder);
            return level;
        }

        bool any_rules() const
        {
            if (m_exclude || m_global)
                return true;
            for (auto const& level : m_levels)
                if (level.dot_ignore || level.git_ignore)
                    return true;
            return false;
        }

        bool ignored(fs::path const& absolute, bool is_dir) const
        {
            for (auto it = m_levels.rbegin(); it != m_levels.rend(); ++it) {
                for (auto const* file : { &it->dot_ignore, &it->git_ignore }) {
                    if (!*file)
                        continue;
                    auto v = (*file)->match(absolute, is_dir);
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

        // Returns false when the visitor ended the walk.
        bool descend(fs::path const& folder, fs::path const& absolute_folder)
        {
            struct Child {
                std::string name;
                unsigned char type;
            };
            // The folder stays open while its entries are visited so that callers can use *at calls;
            // that is one descriptor per level of the tree being walked.
            DIR* dir = ::opendir(folder.c_str());
            if (!dir)
                return true;
            std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
            int fd = ::dirfd(dir);
            std::vector<Child> children;
            while (auto* ent = ::readdir(dir)) {
                std::string_view name = ent->d_name;
                if (name.starts_with('.'))
                    continue; // hidden, and "." and ".."
                unsigned char type = ent->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st;
                    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR
                        : S_ISLNK(st.st_mode)  ? DT_LNK
                        : S_ISREG(st.st_mode)  ? DT_REG
                                               : DT_UNKNOWN;
                }
                children.push_back({ std::string(name), type });
            }
            bool rules = any_rules();
            for (auto& child : children) {
                if (m_settings.keep_entry && !m_settings.keep_entry(child.name))
                    continue;
                bool is_dir = child.type == DT_DIR;
                fs::path absolute;
                if (rules || is_dir) {
                    absolute = absolute_folder / child.name;
                    if (rules && ignored(absolute, is_dir))
                        continue;
                }
                WalkEntry entry;
                entry.path = folder / child.name;
                entry.name = child.name;
                entry.is_dir = is_dir;
                entry.is_symlink = child.type == DT_LNK;
                entry.is_file = child.type == DT_REG;
                entry.dir_fd = fd;
                if (!m_visit(entry))
                    return false;
                if (is_dir) {
                    m_levels.push_back(load_level(absolute));
                    bool go_on = descend(entry.path, absolute);
                    m_levels.pop_back();
                    if (!go_on)
                        return false;
                }
            }
            return true;
        }

        WalkSettings const& m_settings;
        std::function<bool(WalkEntry const&)> const& m_visit;
        bool m_git_rules { true };
        std::vector<Level> m_levels;
        std::optional<IgnoreFile> m_exclude;
        std::optional<IgnoreFile> m_global;
    };

} // namespace

void walk_folder(fs::path const& root, WalkSettings const& settings, std::function<bool(WalkEntry const&)> const& visit)
{
    Walk(settings, visit).run(root);
}

} // namespace zv::tools
