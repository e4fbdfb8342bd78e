#include "ignore_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <fs_permissions/path_text.hpp>
#include <fstream>
#include <sstream>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    std::optional<std::string> read_text(fs::path const& file)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string trim_unescaped_trailing_spaces(std::string line)
    {
        while (!line.empty() && line.back() == ' ') {
            if (line.size() >= 2 && line[line.size() - 2] == '\\')
                break;
            line.pop_back();
        }
        return line;
    }

    std::string relative_text(fs::path const& path, fs::path const& base)
    {
        std::string out;
        auto p = path.begin();
        for (auto b = base.begin(); b != base.end(); ++b) {
            if (b->empty())
                continue;
            if (p == path.end())
                return {};
            ++p;
        }
        for (; p != path.end(); ++p) {
            if (p->empty())
                continue;
            if (!out.empty())
                out += '/';
            out += p->native();
        }
        return out;
    }

} // namespace

IgnoreFile IgnoreFile::parse(std::string_view text, fs::path const& base)
{
    IgnoreFile file;
    file.m_base = base;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = trim_unescaped_trailing_spaces(std::move(line));
        if (line.empty() || line[0] == '#')
            continue;
        bool negated = false;
        if (line[0] == '!') {
            negated = true;
            line.erase(0, 1);
        } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
            line.erase(0, 1);
        }
        bool dir_only = false;
        if (!line.empty() && line.back() == '/') {
            dir_only = true;
            line.pop_back();
        }
        if (line.empty())
            continue;
        bool anchored = line.find('/') != std::string::npos;
        if (line[0] == '/')
            line.erase(0, 1);
        if (!anchored && !line.starts_with("**/"))
            line = "**/" + line;
        auto glob = Glob::compile(line, { false, true, true });
        if (!glob)
            continue; // a malformed line is skipped, the rest of the file still applies
        file.m_rules.push_back({ std::move(*glob), negated, dir_only });
        file.classify(line, static_cast<uint32_t>(file.m_rules.size() - 1));
        if (pos > text.size())
            break;
    }
    return file;
}

std::optional<IgnoreFile> IgnoreFile::load(fs::path const& file, fs::path const& base)
{
    auto text = read_text(file);
    if (!text)
        return std::nullopt;
    auto parsed = parse(*text, base);
    if (parsed.empty())
        return std::nullopt;
    return parsed;
}

void IgnoreFile::classify(std::string_view line, uint32_t rule)
{
    // Plain letters only: no wildcard, class or escape, and text that reads the same as the
    // matcher's decoded form.
    auto plain = [](std::string_view text) {
        return !text.empty() && text.find_first_of("*?[\\") == std::string_view::npos
            && fs_permissions::is_valid_utf8(text) && text.find("\xEF\xBF\xBD") == std::string_view::npos;
    };
    if (line.starts_with("**/*")) {
        auto ending = line.substr(4);
        auto dot = ending.rfind('.');
        if (plain(ending) && ending.find('/') == std::string_view::npos && dot != std::string_view::npos) {
            m_endings[std::string(ending.substr(dot + 1))].push_back({ std::string(ending), rule });
            return;
        }
    } else if (line.starts_with("**/")) {
        auto name = line.substr(3);
        if (plain(name) && name.find('/') == std::string_view::npos) {
            m_names[std::string(name)].push_back(rule);
            return;
        }
    } else if (plain(line) && line.find("**") == std::string_view::npos) {
        m_paths[std::string(line)].push_back(rule);
        return;
    }
    m_matched.push_back(rule);
}

std::string_view IgnoreFile::base_text() const
{
    std::string_view base = m_base.native();
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    return base;
}

IgnoreVerdict IgnoreFile::match(std::string_view absolute, bool is_dir) const
{
    // The path's text past the base, when it was made by joining names onto it; else its
    // components, read one by one.
    std::string_view rel;
    std::string joined;
    auto base = base_text();
    size_t skip = base == "/" ? 1 : base.size() + 1;
    if (absolute.size() > skip && absolute.starts_with(base) && absolute[skip - 1] == '/'
        && absolute.find("//", skip - 1) == std::string_view::npos
        && absolute.find("/./", skip - 1) == std::string_view::npos && !absolute.ends_with('/')
        && !absolute.ends_with("/.")) {
        rel = absolute.substr(skip);
    } else {
        joined = relative_text(fs::path(absolute), m_base);
        rel = joined;
    }
    if (rel.empty())
        return IgnoreVerdict::None;
    // The last rule that matches decides: the highest index among the looked-up rules, then the
    // matched ones after it.
    int64_t last = -1;
    auto take = [&](uint32_t rule) {
        if (static_cast<int64_t>(rule) > last && (!m_rules[rule].dir_only || is_dir))
            last = rule;
    };
    auto slash = rel.rfind('/');
    auto name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (auto it = m_names.find(name); it != m_names.end())
        std::for_each(it->second.begin(), it->second.end(), take);
    if (auto it = m_paths.find(rel); it != m_paths.end())
        std::for_each(it->second.begin(), it->second.end(), take);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        if (auto it = m_endings.find(name.substr(dot + 1)); it != m_endings.end())
            for (auto const& ending : it->second)
                if (name.ends_with(ending.text))
                    take(ending.rule);
    }
    // Decoded once for all the matched rules, and only when one of them may match.
    std::u32string decoded;
    bool valid = fs_permissions::is_valid_utf8(rel);
    for (auto it = m_matched.rbegin(); it != m_matched.rend() && static_cast<int64_t>(*it) > last; ++it) {
        auto const& rule = m_rules[*it];
        if ((rule.dir_only && !is_dir) || (valid && !rule.glob.may_match(rel)))
            continue;
        if (decoded.empty())
            decoded = decode_utf8_lossy(rel);
        if (rule.glob.matches(decoded)) {
            last = *it;
            break;
        }
    }
    if (last < 0)
        return IgnoreVerdict::None;
    return m_rules[static_cast<size_t>(last)].negated ? IgnoreVerdict::Keep : IgnoreVerdict::Ignore;
}

std::optional<fs::path> global_git_excludes_path()
{
    auto* home = std::getenv("HOME");
    if (home && *home) {
        if (auto config = read_text(fs::path(home) / ".gitconfig")) {
            std::istringstream lines(*config);
            std::string line;
            bool in_core = false;
            while (std::getline(lines, line)) {
                auto first = line.find_first_not_of(" \t");
                if (first == std::string::npos)
                    continue;
                line = line.substr(first);
                if (line[0] == '[') {
                    in_core = line.starts_with("[core]");
                    continue;
                }
                if (!in_core)
                    continue;
                auto eq = line.find('=');
                if (eq == std::string::npos)
                    continue;
                auto key = line.substr(0, eq);
                while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
                    key.pop_back();
                std::string lower;
                for (char c : key)
                    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower != "excludesfile")
                    continue;
                auto value = line.substr(eq + 1);
                auto v0 = value.find_first_not_of(" \t\"");
                auto v1 = value.find_last_not_of(" \t\r\"");
                if (v0 == std::string::npos)
                    continue;
                value = value.substr(v0, v1 - v0 + 1);
                if (value.starts_with("~/"))
                    return fs::path(home) / value.substr(2);
                return fs::path(value);
            }
        }
    }
    auto* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg)
        return fs::path(xdg) / "git" / "ignore";
    if (home && *home)
        return fs::path(home) / ".config" / "git" / "ignore";
    return std::nullopt;
}

std::optional<fs::path> find_git_root(fs::path const& folder)
{
    std::error_code ec;
    fs::path current = fs::absolute(folder, ec);
    if (ec)
        return std::nullopt;
    while (true) {
        if (fs::exists(current / ".git", ec))
            return current;
        auto parent = current.parent_path();
        if (parent == current || parent.empty())
            return std::nullopt;
        current = parent;
    }
}

} // namespace zv::tools
