#include "ignore_rules.hpp"

#include <cstdlib>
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

IgnoreVerdict IgnoreFile::match(fs::path const& path, bool is_dir) const
{
    auto rel_text = relative_text(path, m_base);
    if (rel_text.empty())
        return IgnoreVerdict::None;
    // Decoded once for all the rules: a large ignore file has hundreds.
    auto rel = decode_utf8_lossy(rel_text);
    for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it) {
        if (it->dir_only && !is_dir)
            continue;
        if (it->glob.matches(rel))
            return it->negated ? IgnoreVerdict::Keep : IgnoreVerdict::Ignore;
    }
    return IgnoreVerdict::None;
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
