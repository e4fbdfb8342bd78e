#pragma once
// Ignore files (.gitignore, .ignore, the repository's exclude file, the global excludes).
#include "glob.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv::tools {

enum class IgnoreVerdict { None, Ignore, Keep };

// The patterns of one ignore file, matched against paths relative to its folder.
class IgnoreFile {
public:
    static std::optional<IgnoreFile> load(std::filesystem::path const& file, std::filesystem::path const& base);
    static IgnoreFile parse(std::string_view text, std::filesystem::path const& base);
    // The last pattern that matches decides; `absolute` is the text of a path below the base folder.
    IgnoreVerdict match(std::string_view absolute, bool is_dir) const;
    bool empty() const { return m_rules.empty(); }

private:
    struct Rule {
        Glob glob;
        bool negated;
        bool dir_only;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    using Index = std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>>;
    // Rules without wildcards are looked up instead of matched one by one: a large ignore file
    // has a hundred of them and every entry of the walk is tested against it.
    struct Ending {
        std::string text;
        uint32_t rule;
    };
    void classify(std::string_view line, uint32_t rule);
    std::string_view base_text() const;

    std::filesystem::path m_base;
    std::vector<Rule> m_rules;
    Index m_names; // "name" at any depth
    Index m_paths; // one path below the base
    // "*" and a plain ending holding a ".", at any depth, by the text after that ending's last "."
    std::unordered_map<std::string, std::vector<Ending>, Hash, std::equal_to<>> m_endings;
    std::vector<uint32_t> m_matched; // the other rules, in order
};

// The user's global excludes file: git's core.excludesFile, else $XDG_CONFIG_HOME/git/ignore.
std::optional<std::filesystem::path> global_git_excludes_path();

// The folder holding ".git" at or above `folder`, if any.
std::optional<std::filesystem::path> find_git_root(std::filesystem::path const& folder);

} // namespace zv::tools
