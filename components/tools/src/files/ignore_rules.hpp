#pragma once
// Ignore files (.gitignore, .ignore, the repository's exclude file, the global excludes).
#include "glob.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

enum class IgnoreVerdict { None, Ignore, Keep };

// The patterns of one ignore file, matched against paths relative to its folder.
class IgnoreFile {
public:
    static std::optional<IgnoreFile> load(std::filesystem::path const& file, std::filesystem::path const& base);
    static IgnoreFile parse(std::string_view text, std::filesystem::path const& base);
    // The last pattern that matches decides; `path` must lie below the base folder.
    IgnoreVerdict match(std::filesystem::path const& path, bool is_dir) const;
    bool empty() const { return m_rules.empty(); }

private:
    struct Rule {
        Glob glob;
        bool negated;
        bool dir_only;
    };
    std::filesystem::path m_base;
    std::vector<Rule> m_rules;
};

// The user's global excludes file: git's core.excludesFile, else $XDG_CONFIG_HOME/git/ignore.
std::optional<std::filesystem::path> global_git_excludes_path();

// The folder holding ".git" at or above `folder`, if any.
std::optional<std::filesystem::path> find_git_root(std::filesystem::path const& folder);

} // namespace zv::tools
