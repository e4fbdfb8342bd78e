#include <tools/shell/bash_command.hpp>
#include <tools/shell/confined_runs.hpp>
#include <shell/command/path_arg.hpp>
#include <tools/shell/git_view.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/variant_worktrees.hpp>

#include <core/cut_values.hpp>
#include <core/paths.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>
#include <fs_permissions/path_text.hpp>
#include <timing/native_spans.hpp>

#include <spdlog/spdlog.h>

#include <chrono>

namespace zv::tools {

namespace fs = std::filesystem;

namespace {

    // A large repository's checkout takes a while; a git waiting on something else does not.
    constexpr auto k_git_timeout = std::chrono::minutes(5);

    std::string trimmed_lossy(std::string const& bytes) { return std::string(trim_ascii(utf8_lossy(bytes))); }

} // namespace

std::string variant_slug(std::string_view tag)
{
    std::string out;
    out.reserve(tag.size());
    for (char c : tag) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out.push_back(kept ? c : '-');
    }
    return out.empty() ? "x" : out;
}

std::string variant_repository_name(std::string_view repo_path)
{
    while (repo_path.size() > 1 && repo_path.back() == '/')
        repo_path.remove_suffix(1);
    auto name = fs::path(std::string(repo_path)).filename().string();
    if (name.empty() || name == "/" || name == "." || name == ".." || !is_valid_utf8(name))
        return "repo";
    return name;
}

std::string git_args_list(std::vector<std::string> const& args)
{
    std::string out = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (char c : args[i]) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

Result<std::string> run_project_git(fs::path const& repo, std::vector<std::string> const& args,
    std::vector<fs::path> const& writable, std::optional<fs::path> const& confine_to)
{
    // The repository is one the agent may have written: none of its hooks or fsmonitor program
    // runs, no transport starts, git reads the repository found here and no other, and it is
    // confined like the agent's own commands (its filters included).
    auto view = pin_git_view(repo);
    if (!view)
        return make_error("git " + git_args_list(args) + ": " + view.error().message);
    std::vector<std::string> argv = { "-C", repo.string() };
    auto settings = git_safe_settings();
    argv.insert(argv.end(), settings.begin(), settings.end());
    auto protocols = git_protocol_overrides();
    argv.insert(argv.end(), protocols.begin(), protocols.end());
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSpec spec;
    spec.program = "git";
    spec.args = argv;
    spec.cwd = repo;
    spec.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    for (auto& pair : git_view_env(*view))
        spec.env.push_back(std::move(pair));
    spec.env_remove = git_view_env_removed();
    auto project = confine_to.value_or(repo);
    // Counted as the project's confined command for its whole run: the bridge's git waits for it.
    ConfinedRun run(project);
    auto plan = plan_sandbox(project, {});
    if (!plan)
        return make_error("git spawn: " + plan.error().message);
    if (*plan) {
        auto& kept = (*plan)->kept;
        for (auto const& given : writable) {
            std::error_code ec;
            auto folder = fs::weakly_canonical(given, ec);
            if (ec)
                folder = given;
            (*plan)->writable_dirs.push_back(folder);
            // The dot-folder is kept read-only over everything else; the worktrees inside it are
            // written, and its secrets stay hidden.
            std::erase_if(kept, [&](fs::path const& k) { return is_within_folder(folder, k); });
        }
        confine_child(spec, **plan);
    }
    // A machine without any confinement runs the agent's commands unconfined as well.
    auto done = timing::spawn_with_span(timing::git_spawn_span_label(args), [&]() -> Result<PipesDone> {
        auto child = spawn_child(spec);
        if (!child)
            return make_error(child.error().message);
        auto outcome = read_child_pipes(*child, std::chrono::steady_clock::now() + k_git_timeout);
        if (auto* finished = std::get_if<PipesDone>(&outcome))
            return std::move(*finished);
        kill_process_tree(*child);
        (void)child->wait();
        return make_error("délai dépassé");
    });
    // What a planted filter of the repository did meanwhile is judged like a confined command's.
    if (*plan)
        (void)(*plan)->tmp->settle();
    if (!done)
        return make_error("git spawn: " + done.error().message);
    if (done->exit && *done->exit == 0)
        return utf8_lossy(done->out);
    return make_error("git " + git_args_list(args) + ": " + trimmed_lossy(done->err));
}

std::optional<fs::path> enclosing_work_tree(fs::path const& folder)
{
    std::error_code ec;
    auto start = fs::absolute(folder, ec);
    for (auto at = start; !ec && !at.empty(); at = at.parent_path()) {
        std::error_code missing;
        if (fs::exists(fs::symlink_status(at / ".git", missing)))
            return at;
        if (at == at.parent_path())
            break;
    }
    return std::nullopt;
}

Result<std::string> run_worktree_git(
    fs::path const& repo, std::vector<std::string> const& args, std::vector<fs::path> const& writable)
{
    return std::string(trim_ascii(TRY(run_project_git(repo, args, writable))));
}

Result<fs::path> variant_worktrees_folder() { return TRY(dot_dir()) / "vs-worktrees"; }

namespace {

    struct CreateContext {
        fs::path repo;
        fs::path folder;
        std::string name;
        std::string slug;
    };

    Result<VariantWorktree> create_variant_worktree(CreateContext const& ctx, std::string const& side)
    {
        auto branch = "vs/" + side + "-" + ctx.slug;
        auto dir = ctx.folder / (ctx.name + "-" + side + "-" + ctx.slug);
        VariantWorktree made { fs_permissions::path_text(dir), branch };
        // Anything already there is reused as it stands.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(dir, ec)))
            return made;
        // Made empty first, so that the new worktree alone is writable to git, never its neighbours.
        if (!fs::create_directory(dir, ec) || ec)
            return make_error("mkdir " + dir.string() + ": " + ec.message());
        if (run_worktree_git(ctx.repo, { "worktree", "add", "-b", branch, dir.string(), "HEAD" }, { dir }))
            return made;
        auto second = run_worktree_git(ctx.repo, { "worktree", "add", dir.string(), branch }, { dir });
        if (!second) {
            fs::remove(dir, ec);
            return make_error(second.error().message);
        }
        return made;
    }

    // Git may write the one worktree it removes; the folder left empty, which git cannot take
    // out of its parent from inside, goes afterwards.
    bool remove_one_worktree(std::string const& repo_path, std::string const& dir)
    {
        std::error_code ec;
        bool folder = fs::is_directory(fs::symlink_status(dir, ec));
        std::vector<fs::path> writable;
        if (folder)
            writable.emplace_back(dir);
        if (run_worktree_git(repo_path, { "worktree", "remove", dir }, writable))
            return true;
        return folder && fs::is_empty(dir, ec) && !ec && fs::remove(dir, ec) && !ec;
    }

} // namespace

Result<WorktreePair> vs_create_worktrees(std::string const& repo_path, std::string const& tag)
{
    auto refusal = "« " + repo_path + " » n'est pas un dépôt git";
    // No folder is no repository: git would otherwise run in the process's own folder.
    if (trim_ascii(repo_path).empty() || !run_worktree_git(repo_path, { "rev-parse", "--is-inside-work-tree" }, {}))
        return make_error(refusal);
    CreateContext ctx;
    ctx.repo = repo_path;
    ctx.slug = variant_slug(tag);
    ctx.folder = TRY(variant_worktrees_folder());
    std::error_code ec;
    fs::create_directories(ctx.folder, ec);
    if (ec)
        return make_error("mkdir vs-worktrees: " + ec.message());
    ctx.name = variant_repository_name(repo_path);
    auto a = TRY(create_variant_worktree(ctx, "a"));
    auto b = TRY(create_variant_worktree(ctx, "b"));
    return WorktreePair { std::move(a), std::move(b) };
}

WorktreeRemoval vs_remove_worktrees(std::string const& repo_path, std::vector<std::string> const& dirs)
{
    WorktreeRemoval out;
    if (trim_ascii(repo_path).empty()) {
        out.kept = dirs;
        return out;
    }
    for (auto const& dir : dirs) {
        // A value starting with "-" would be read as an option of `git worktree remove`.
        bool ok = !dir.empty() && dir.front() != '-' && remove_one_worktree(repo_path, dir);
        (ok ? out.removed : out.kept).push_back(dir);
    }
    if (auto pruned = run_worktree_git(repo_path, { "worktree", "prune" }, {}); !pruned)
        spdlog::info("[tools] worktree prune: {}", cut_with_ellipsis(pruned.error().message));
    return out;
}

void bind_variant_worktree_commands(shell::CommandBinder& b)
{
    b.sync("vs_create_worktrees", [](shell::CommandCall& call) -> Result<WorktreePair> {
        auto repo = TRY(shell::path_arg<std::string>(call, "repoPath"));
        auto tag = TRY(call.arg<std::string>("tag"));
        return vs_create_worktrees(repo, tag);
    });
    b.sync("vs_remove_worktrees", [](shell::CommandCall& call) -> Result<WorktreeRemoval> {
        auto repo = TRY(shell::path_arg<std::string>(call, "repoPath"));
        auto dirs = TRY(shell::path_arg<std::vector<std::string>>(call, "dirs"));
        return vs_remove_worktrees(repo, dirs);
    });
}

} // namespace zv::tools
