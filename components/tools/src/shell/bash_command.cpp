#include <tools/shell/bash_command.hpp>
#include <tools/files/pdf_text.hpp>
#include <tools/shell/login_shell.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/shell_discovery.hpp>

#include <core/paths.hpp>

#include <algorithm>
#include <cstdlib>

namespace zv::tools {

namespace {

    std::string folder_capture_command(std::filesystem::path const& path)
    {
        return "printf '%s' \"$PWD\" > " + shell_single_quote(path.string()) + " 2>/dev/null || true";
    }

    std::filesystem::path normal_entry(std::string const& entry)
    {
        auto p = std::filesystem::path(entry).lexically_normal();
        auto text = p.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    }

} // namespace

bool is_within_folder(std::filesystem::path const& path, std::filesystem::path const& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

std::string path_in_answer(std::filesystem::path const& path, std::filesystem::path const& project)
{
    if (path == project || !is_within_folder(path, project))
        return path.string();
    return path.lexically_relative(project).string();
}

std::string shell_single_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string bash_script(std::string_view command, std::optional<std::filesystem::path> const& cwd_capture,
    std::optional<std::filesystem::path> const& cpu_capture)
{
    std::string script;
    if (cpu_capture) {
        script += "exec 3>&2\n";
        script += "TIMEFORMAT='%U %S'; TIMEFMT='%U %S'\n";
        // The extra braces keep bash from timing inside the subshell, where the report would
        // follow the subshell's own standard error instead of the capture file.
        // The command gets no copy of the wrapper's descriptor: a background child holding it
        // would keep standard error open after the command ended.
        script += "{ time { ( exec 2>&3 3>&-; ";
        script += command;
        // The subshell records its own folder after the command, so a `cd` in it is reported. No
        // EXIT trap: a trap makes bash catch TERM, and a background child of the command forked
        // with that handler loses a TERM sent before its exec (`sleep 100 & kill $!`).
        if (cwd_capture)
            script += "\n__ke_sub_rc=$?; " + folder_capture_command(*cwd_capture) + "; exit $__ke_sub_rc";
        script += "\n); }; } 2> " + shell_single_quote(cpu_capture->string()) + "\n";
        script += "__ke_rc=$?\n";
        script += "exec 3>&-\n";
        // A command that exited or exec'd leaves the file empty: record the start folder.
        if (cwd_capture)
            script += "[ -s " + shell_single_quote(cwd_capture->string()) + " ] || "
                + folder_capture_command(*cwd_capture);
        script += "\nexit $__ke_rc";
        return script;
    }
    script += command;
    script += "\n__ke_rc=$?\n";
    if (cwd_capture)
        script += folder_capture_command(*cwd_capture);
    script += "\nexit $__ke_rc";
    return script;
}

std::string build_child_path_from(
    std::optional<std::filesystem::path> const& home, std::optional<std::string> const& path)
{
    std::vector<std::string> entries;
    if (home)
        entries.push_back((*home / ".cargo" / "bin").string());
    if (path) {
        size_t start = 0;
        for (;;) {
            auto end = path->find(':', start);
            entries.push_back(path->substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    std::vector<std::filesystem::path> seen;
    std::string out;
    bool first = true;
    for (auto const& entry : entries) {
        auto key = normal_entry(entry);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        if (!first)
            out.push_back(':');
        out += entry;
        first = false;
    }
    return out;
}

std::string build_child_path()
{
    char const* path = std::getenv("PATH");
    return build_child_path_from(find_home_dir(), path ? std::optional<std::string>(path) : std::nullopt);
}

std::filesystem::path resolve_msys_cwd(
    std::filesystem::path const& project, std::optional<std::string> const& requested)
{
    std::error_code ec;
    auto root = std::filesystem::canonical(project, ec);
    if (ec)
        root = project;
    if (!requested || requested->empty())
        return root;
    std::filesystem::path wanted = *requested;
    if (wanted.is_relative())
        wanted = root / wanted;
    auto canonical = std::filesystem::canonical(wanted, ec);
    if (!ec && is_within_folder(canonical, root) && std::filesystem::is_directory(canonical, ec))
        return canonical;
    return root;
}

namespace {

    // PATH without the folders the plan hides: where Landlock alone hides one, a program found
    // there first would fail to start instead of the next one being taken.
    std::string path_without(std::string_view path, std::vector<std::filesystem::path> const& hidden)
    {
        std::string out;
        bool first = true;
        for (size_t start = 0; start <= path.size();) {
            auto end = std::min(path.find(':', start), path.size());
            auto entry = path.substr(start, end - start);
            start = end + 1;
            std::error_code ec;
            auto folder = std::filesystem::weakly_canonical(std::string(entry), ec);
            bool hidden_folder = !entry.empty() && entry.front() == '/' && !ec
                && std::any_of(hidden.begin(), hidden.end(), [&](auto const& h) { return is_within_folder(folder, h); });
            if (hidden_folder)
                continue;
            out += (first ? "" : ":") + std::string(entry);
            first = false;
        }
        return out;
    }

} // namespace

void confine_child(ChildSpec& spec, SandboxPlan const& plan)
{
    auto path = std::find_if(spec.env.rbegin(), spec.env.rend(), [](auto const& pair) { return pair.first == "PATH"; });
    char const* inherited = std::getenv("PATH");
    if (path != spec.env.rend())
        path->second = path_without(path->second, plan.hidden);
    else if (inherited)
        spec.env.emplace_back("PATH", path_without(inherited, plan.hidden));
    // Temporary files of a confined command go to its private folder, the one it may write.
    spec.env.emplace_back("TMPDIR", plan.tmp->path().string());
    auto scrubbed = sandbox_scrubbed_variables();
    spec.env_remove.insert(spec.env_remove.end(), scrubbed.begin(), scrubbed.end());
    spec.args = sandbox_launcher_args(plan, spec.program, spec.args);
    spec.program = plan.launcher.string();
}

std::optional<PipesDone> run_confined_program(std::filesystem::path const& cwd, std::string const& program,
    std::vector<std::string> const& args, std::chrono::milliseconds timeout,
    std::vector<std::pair<std::string, std::string>> const& env, std::vector<std::string> const& env_remove)
{
    auto plan = plan_sandbox(std::nullopt, {});
    if (!plan || !*plan)
        return std::nullopt;
    std::error_code ec;
    auto folder = std::filesystem::canonical(cwd, ec);
    if (ec)
        return std::nullopt;
    (*plan)->readable_files.push_back(folder);
    ChildSpec spec;
    spec.program = program;
    spec.args = args;
    spec.cwd = cwd;
    spec.env = env;
    spec.env_remove = env_remove;
    confine_child(spec, **plan);
    auto child = spawn_child(spec);
    if (!child)
        return std::nullopt;
    auto outcome = read_child_pipes(*child, std::chrono::steady_clock::now() + timeout);
    if (auto* done = std::get_if<PipesDone>(&outcome))
        return std::move(*done);
    kill_process_tree(*child);
    (void)child->wait();
    return std::nullopt;
}

ChildSpec build_bash_command(std::optional<SandboxPlan> const& sandbox, std::filesystem::path const& cwd,
    std::string_view command, std::optional<std::filesystem::path> const& cwd_capture,
    std::optional<std::filesystem::path> const& cpu_capture)
{
    // An unconfined run (with consent) could replace the module as well as a confined one.
    preload_pdf_module();
    auto launch = login_shell_launch();
    ChildSpec spec;
    spec.program = launch.program.string();
    spec.args = { "-c", bash_script(command, cwd_capture, cpu_capture) };
    spec.cwd = cwd;
    spec.env.emplace_back("PATH", build_child_path());
    for (auto const& pair : launch.env)
        spec.env.push_back(pair);
    if (sandbox) {
        auto plan = *sandbox;
        for (auto const& [name, value] : launch.env)
            if (name == "BASH_ENV")
                plan.readable_files.emplace_back(value);
        confine_child(spec, plan);
    }
    return spec;
}

} // namespace zv::tools
