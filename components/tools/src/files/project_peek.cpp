#include <tools/files/project_peek.hpp>
#include <tools/shell/bash_command.hpp>
#include <tools/shell/git_view.hpp>

#include <timing/native_spans.hpp>

#include <chrono>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/path_text.hpp>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    std::string_view trim(std::string_view s)
    {
        auto is_space
            = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!s.empty() && is_space(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && is_space(s.back()))
            s.remove_suffix(1);
        return s;
    }

    // Read only when the file really lies inside the project and is not a secret.
    std::optional<std::string> guarded_read(fs::path const& root, fs::path const& file)
    {
        auto canonical = fs_permissions::canonicalize_strict(file);
        if (!canonical || !fs_permissions::path_starts_with(*canonical, root))
            return std::nullopt;
        if (fs_permissions::classify_sensitive_path(*canonical))
            return std::nullopt;
        std::ifstream in(*canonical, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream s;
        s << in.rdbuf();
        if (in.bad())
            return std::nullopt;
        auto text = s.str();
        if (!fs_permissions::is_valid_utf8(text))
            return std::nullopt;
        return text;
    }

    std::vector<std::string_view> split_cells(std::string_view line)
    {
        while (!line.empty() && line.front() == '|')
            line.remove_prefix(1);
        while (!line.empty() && line.back() == '|')
            line.remove_suffix(1);
        std::vector<std::string_view> cells;
        size_t pos = 0;
        while (true) {
            auto bar = line.find('|', pos);
            cells.push_back(trim(line.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos)));
            if (bar == std::string_view::npos)
                break;
            pos = bar + 1;
        }
        return cells;
    }

} // namespace

std::vector<DocRef> parse_index_section(std::string_view text, std::string_view heading, size_t limit)
{
    std::vector<DocRef> out;
    bool inside = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        auto raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        auto line = trim(raw);
        if (line.starts_with("## ")) {
            inside = line == heading;
            continue;
        }
        if (!inside || out.size() >= limit)
            continue;
        if (!line.starts_with("| [") || line.find("](doc/") == std::string_view::npos)
            continue;
        auto close = line.find("](");
        auto title = line.substr(3, close - 3);
        auto after = line.substr(close + 2);
        auto paren = after.find(')');
        if (paren == std::string_view::npos)
            continue;
        auto cells = split_cells(line);
        auto subject = cells.size() >= 2 ? cells[1] : title;
        out.push_back({ std::string(after.substr(0, paren)), std::string(subject) });
    }
    return out;
}

std::optional<std::string> run_git_capture(std::string const& folder, std::vector<std::string> const& args)
{
    // The repository is the project's, which commands may have written: its configuration can
    // name filters, hooks and helpers, so git runs confined like those commands, or not at all.
    // It reads the repository found here and no other, takes no setting from the app's own
    // environment, and starts no transport.
    auto view = pin_git_view(folder);
    if (!view)
        return std::nullopt;
    auto argv = git_safe_settings();
    argv.push_back("--no-optional-locks");
    auto protocols = git_protocol_overrides();
    argv.insert(argv.end(), protocols.begin(), protocols.end());
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = timing::spawn_with_span(timing::git_spawn_span_label(args),
        [&] { return run_confined_program(folder, "git", argv, std::chrono::seconds(30), git_view_env(*view), git_view_env_removed()); });
    if (!done || !done->exit || *done->exit != 0)
        return std::nullopt;
    return std::string(trim(fs_permissions::utf8_lossy(done->out)));
}

std::expected<ProjectPeek, std::string> build_project_peek(std::string_view project_path)
{
    std::string as_sent(project_path);
    std::error_code ec;
    if (as_sent.empty() || !fs::is_directory(as_sent, ec))
        return std::unexpected("project_path invalide : " + as_sent);
    auto root = fs_permissions::canonicalize_strict(as_sent);
    if (!root)
        return std::unexpected("project_path invalide : " + as_sent);

    ProjectPeek peek;
    peek.project_root = as_sent;
    if (auto index = guarded_read(*root, *root / "doc" / "_INDEX.md")) {
        peek.refs = parse_index_section(*index, "## Refs", std::numeric_limits<size_t>::max());
        peek.recent_logs = parse_index_section(*index, "## Recent logs", 5);
    }
    for (auto name : { "AGENTS.md", "CLAUDE.md" }) {
        auto file = *root / name;
        if (!fs::is_regular_file(file, ec))
            continue;
        auto text = guarded_read(*root, file);
        if (!text)
            continue;
        auto trimmed = trim(*text);
        if (trimmed.empty())
            continue;
        peek.memory_file = MemoryFile { name, std::string(trimmed) };
        break;
    }
    if (auto status = run_git_capture(as_sent, { "status", "--short", "--branch", "--ignore-submodules=all" })) {
        if (auto log = run_git_capture(as_sent, { "log", "--oneline", "--no-show-signature", "-5" })) {
            GitPeek git { *status, {} };
            std::istringstream lines(*log);
            std::string line;
            while (std::getline(lines, line)) {
                auto space = line.find(' ');
                if (space == std::string::npos)
                    continue;
                git.commits.push_back({ line.substr(0, space), line.substr(space + 1) });
            }
            peek.git = std::move(git);
        }
    }
    return peek;
}

std::string serialize_project_peek(ProjectPeek const& peek)
{
    using J = nlohmann::ordered_json;
    auto refs = [](std::vector<DocRef> const& list) {
        auto a = J::array();
        for (auto const& r : list)
            a.push_back(J { { "path", r.path }, { "subject", r.subject } });
        return a;
    };
    J j;
    j["memory_file"] = peek.memory_file
        ? J { { "path", peek.memory_file->path }, { "content", peek.memory_file->content } }
        : J(nullptr);
    j["refs"] = refs(peek.refs);
    j["recent_logs"] = refs(peek.recent_logs);
    if (peek.git) {
        auto commits = J::array();
        for (auto const& c : peek.git->commits)
            commits.push_back(J { { "hash", c.hash }, { "subject", c.subject } });
        j["git"] = J { { "status_short", peek.git->status_short }, { "commits", std::move(commits) } };
    } else {
        j["git"] = nullptr;
    }
    j["project_root"] = peek.project_root;
    return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

} // namespace zv::tools
