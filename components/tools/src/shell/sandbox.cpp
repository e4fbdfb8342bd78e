#include <tools/files/pdf_text.hpp>
#include <tools/shell/bash_command.hpp>
#include <tools/shell/git_view.hpp>
#include <tools/shell/login_shell.hpp>
#include <tools/shell/process.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox.hpp>
#include <tools/shell/worktree_guard.hpp>

#include "command_cgroup.hpp"
#include "seal_placeholders.hpp"

#include <core/paths.hpp>
#include <core/stt_helper_place.hpp>
#include <fs_permissions/deny_list.hpp>
#include <timing/helper_scripts.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <linux/landlock.h>
#include <mutex>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

extern char** environ;

namespace zv::tools {

namespace {

    std::mutex g_mutex;
    std::optional<SandboxCapabilities> g_override;
    std::optional<SandboxLimits> g_limits_override;
    std::optional<std::filesystem::path> g_launcher;
    std::vector<std::filesystem::path> g_app_folders;
    std::optional<std::vector<std::filesystem::path>> g_install_override;
    std::atomic<bool> g_warned_unconfined { false };
    std::atomic<bool> g_warned_partial { false };

    SandboxCapabilities probe()
    {
        SandboxCapabilities caps;
        long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        caps.landlock_abi = abi > 0 ? static_cast<int>(abi) : 0;
        if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0) {
            std::ifstream actions("/proc/sys/kernel/seccomp/actions_avail");
            std::string text((std::istreambuf_iterator<char>(actions)), std::istreambuf_iterator<char>());
            caps.seccomp = text.find("errno") != std::string::npos;
            utsname u {};
            int major = 0, minor = 0;
            bool handover = ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2
                && (major > 5 || (major == 5 && minor >= 9));
            std::ifstream scope("/proc/sys/kernel/yama/ptrace_scope");
            int ptrace_scope = 0;
            scope >> ptrace_scope;
            caps.seal_guard = caps.seccomp && handover && text.find("user_notif") != std::string::npos
                && ptrace_scope <= 1;
        }
        caps.bwrap = find_usable_bwrap();
        return caps;
    }

    std::filesystem::path canonical_or_self(std::filesystem::path const& p)
    {
        std::error_code ec;
        auto c = std::filesystem::canonical(p, ec);
        return ec ? p.lexically_normal() : c;
    }

    std::vector<std::filesystem::path> app_folders()
    {
        std::vector<std::filesystem::path> out;
        {
            std::lock_guard lock(g_mutex);
            out = g_app_folders;
        }
        if (auto dot = dot_dir())
            out.push_back(*dot);
        for (auto& f : out)
            f = canonical_or_self(f);
        return out;
    }

    // Files and folders that decide what later runs do, confined or not: they stay read-only even
    // inside a writable project that holds them (a project that is the home folder).
    std::vector<std::filesystem::path> kept_paths()
    {
        std::vector<std::filesystem::path> out;
        if (auto dot = dot_dir()) {
            // Made now so that a project holding the home folder cannot make it with its own switches.
            std::error_code ec;
            std::filesystem::create_directories(*dot, ec);
            out.push_back(canonical_or_self(*dot));
        }
        // The guard's bypass tokens, wherever KELVRA_HOME puts them: only the user writes one.
        // (The home's own one is hidden with the secrets.)
        if (auto tokens = guard_bypass_folder(); tokens.is_absolute()) {
            auto dot = dot_dir();
            if (!dot || !is_within_folder(tokens, *dot)) {
                std::error_code ec;
                std::filesystem::create_directories(tokens, ec);
                out.push_back(canonical_or_self(tokens));
            }
        }
        for (auto const& file : login_watched_files())
            out.push_back(canonical_or_self(file));
        for (auto const& folder : sandbox_install_folders())
            out.push_back(canonical_or_self(folder));
        if (auto home = find_home_dir()) {
            for (char const* name : { ".bash_login", ".bash_logout", ".gitconfig", ".config/git", ".cargo/bin",
                     ".local/bin" })
                out.push_back(canonical_or_self(*home / name));
        }
        // Git's settings outside any repository, wherever the environment puts them and whatever
        // they include: the bridge's git reads them unconfined. One in a secret location stays
        // hidden (bound read-only it would show there).
        auto hidden = sandbox_hidden_paths();
        for (auto const& file : git_user_config_files())
            if (std::find(out.begin(), out.end(), file) == out.end()
                && std::none_of(hidden.begin(), hidden.end(), [&](auto const& h) { return is_within_folder(file, h); }))
                out.push_back(file);
        return out;
    }

    // A linked worktree's own .git file names its administrative folder.
    bool points_back(std::filesystem::path const& tree, std::filesystem::path const& admin)
    {
        std::ifstream in(tree / ".git");
        std::string line;
        if (!std::getline(in, line) || !line.starts_with("gitdir:"))
            return false;
        auto target = line.substr(7);
        auto first = target.find_first_not_of(" \t");
        auto last = target.find_last_not_of(" \t\r");
        if (first == std::string::npos)
            return false;
        std::filesystem::path named = target.substr(first, last - first + 1);
        if (named.is_relative())
            named = tree / named;
        std::error_code ec;
        return std::filesystem::equivalent(named, admin, ec) && !ec;
    }

    bool acceptable_worktree(std::filesystem::path const& tree, std::filesystem::path const& project)
    {
        if (tree == tree.root_path() || is_within_folder(project, tree))
            return false;
        if (auto home = find_home_dir(); home && is_within_folder(canonical_or_self(*home), tree))
            return false;
        for (auto const& folder : app_folders())
            if (is_within_folder(folder, tree) || is_within_folder(tree, folder))
                return false;
        for (auto const& secret : sandbox_hidden_paths())
            if (is_within_folder(secret, tree) || is_within_folder(tree, secret))
                return false;
        return true;
    }

    bool is_git_dir(std::filesystem::path const& dir)
    {
        struct stat st { };
        return ::lstat((dir / "HEAD").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    void seal_repository(std::filesystem::path const& git, RepositorySeal& seal, int depth);

    // A submodule's repository lies at modules/<name>, whose name may hold slashes.
    void seal_modules(std::filesystem::path const& folder, RepositorySeal& seal, int depth)
    {
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator(folder, ec)) {
            struct stat st { };
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (is_git_dir(entry.path()))
                seal_repository(entry.path(), seal, depth + 1);
            else if (depth < 6)
                seal_modules(entry.path(), seal, depth + 1);
        }
    }

    void seal_repository(std::filesystem::path const& git, RepositorySeal& seal, int depth)
    {
        struct stat st { };
        if (depth > 6 || ::lstat(git.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        // What git would read where it is missing is made empty, the folder before the file in it
        // (so that the last command's end takes the file away first). An empty worktree
        // configuration is read only when the sealed configuration turns it on, and says nothing.
        auto hold = [&](std::filesystem::path const& folder, char const* name, Placeholder kind) {
            if (auto held = hold_placeholder(folder, name, kind))
                seal.placeholders.push_back(std::move(held));
        };
        hold(git, "hooks", Placeholder::folder);
        hold(git, "info", Placeholder::folder);
        hold(git, "config.worktree", Placeholder::empty_file);
        hold(git / "info", "attributes", Placeholder::empty_file);
        // commondir sends git to another repository's configuration and hooks: where there is
        // none, the stand-in naming the repository itself is held for the command's life
        // (seal_placeholders.hpp); the git runs of the app refuse a main repository naming another.
        for (char const* name : { "config", "config.worktree", "hooks", "info/attributes", "commondir" }) {
            auto path = git / name;
            if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
                seal.paths.push_back(path);
        }
        seal_modules(git / "modules", seal, depth);
        std::error_code ec;
        // A linked worktree's own files stay removable (git worktree remove, prune): its commondir
        // is watched instead, and a changed one named in the answer.
        for (auto const& entry : std::filesystem::directory_iterator(git / "worktrees", ec))
            if (auto path = entry.path() / "config.worktree"; ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                seal.paths.push_back(path);
    }

    Result<std::shared_ptr<CommandTmp>> make_command_tmp()
    {
        auto root = TRY(run_folder());
        std::string templ = (root / "tmp-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            return make_error(std::string("mkdtemp ") + templ + ": " + std::strerror(errno));
        return std::make_shared<CommandTmp>(templ);
    }

} // namespace

CommandTmp::~CommandTmp()
{
    // Last held, first let go: a placeholder file before the placeholder folder holding it.
    while (!m_held.empty())
        m_held.pop_back();
    remove_command_cgroups(m_cgroups);
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (m_record)
        std::filesystem::remove(*m_record, ec);
}

Result<std::filesystem::path> CommandTmp::make_refusal_record()
{
    auto root = TRY(run_folder());
    std::string templ = (root / "seal-refusals-XXXXXX").string();
    int fd = ::mkstemp(templ.data());
    if (fd < 0)
        return make_error(std::string("mkstemp ") + templ + ": " + std::strerror(errno));
    ::close(fd);
    m_record = templ;
    return *m_record;
}

std::vector<SandboxBlock> CommandTmp::refuse_nested()
{
    if (!m_nested || !m_project)
        return {};
    return m_nested->refuse_new(*m_project);
}

std::vector<SandboxBlock> CommandTmp::settle()
{
    auto out = refuse_nested();
    if (!m_record)
        return out;
    std::ifstream in(*m_record, std::ios::binary);
    for (std::string path; std::getline(in, path, '\0');)
        if (!path.empty())
            out.push_back({ SandboxBlockKind::filesystem_write,
                "fichier protégé du dépôt : " + path_in_answer(path, m_project.value_or("/")),
                "écriture refusée par le gardien du sandbox (Operation not permitted)" });
    return out;
}

bool CommandTmp::ran_out_of_memory() const { return command_cgroups_ran_out_of_memory(m_cgroups); }

namespace {

    // The entries of a repository that make git read another configuration or run other hooks.
    std::vector<std::string> repository_redirections(std::filesystem::path const& project)
    {
        std::vector<std::string> out;
        auto git = project / ".git";
        struct stat st { };
        if (::lstat(git.c_str(), &st) != 0)
            return out;
        out.push_back(".git");
        if (!S_ISDIR(st.st_mode))
            return out;
        // gitdir means nothing to git at the top of a main repository, but a linked one's
        // administrative folder is read with it.
        for (char const* name : { "commondir", "gitdir" })
            if (::lstat((git / name).c_str(), &st) == 0)
                out.push_back(".git/" + std::string(name));
        std::error_code ec;
        for (char const* folder : { "modules", "worktrees" })
            for (auto const& entry : std::filesystem::directory_iterator(git / folder, ec))
                out.push_back(".git/" + std::string(folder) + "/" + entry.path().filename().string());
        // A worktree's commondir by its target, so that a rewritten one counts as added.
        for (auto const& entry : std::filesystem::directory_iterator(git / "worktrees", ec)) {
            std::ifstream in(entry.path() / "commondir");
            std::string target;
            if (std::getline(in, target))
                out.push_back(".git/worktrees/" + entry.path().filename().string() + "/commondir (" + target + ")");
        }
        std::sort(out.begin(), out.end());
        return out;
    }

} // namespace

void CommandTmp::watch_repository(std::filesystem::path const& project)
{
    m_project = project;
    m_repository_before = repository_redirections(project);
}

std::optional<std::string> CommandTmp::repository_additions() const
{
    if (!m_project)
        return std::nullopt;
    auto after = repository_redirections(*m_project);
    std::vector<std::string> added;
    std::set_difference(
        after.begin(), after.end(), m_repository_before.begin(), m_repository_before.end(), std::back_inserter(added));
    if (added.empty())
        return std::nullopt;
    // A repository the command made holds its own configuration and hooks, unsealed.
    if (added.front() == ".git")
        added = { ".git (dépôt créé par la commande, configuration et crochets compris)" };
    std::string text = "sandbox : ajouté au dépôt par la commande, lu par git hors sandbox : ";
    for (size_t i = 0; i < added.size(); ++i)
        text += (i ? ", " : "") + added[i];
    return text;
}

namespace {

    uint64_t lowered(uint64_t planned, int resource)
    {
        rlimit current {};
        if (planned == 0 || ::getrlimit(resource, &current) != 0 || current.rlim_max == RLIM_INFINITY)
            return planned;
        return std::min<uint64_t>(planned, current.rlim_max);
    }

    // Probed once: whether a command's cgroup here can hold its memory.
    bool memory_bounded_per_command()
    {
        static bool const bounded = [] {
            auto probe = make_command_cgroups(0, 1ULL << 30);
            remove_command_cgroups(probe.folders);
            return probe.memory;
        }();
        return bounded;
    }

} // namespace

SandboxLimits sandbox_limits()
{
    SandboxLimits limits;
    bool overridden = false;
    {
        std::lock_guard lock(g_mutex);
        if (g_limits_override) {
            limits = *g_limits_override;
            overridden = true;
        }
    }
    if (!overridden) {
        constexpr uint64_t gib = 1ULL << 30;
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long page = ::sysconf(_SC_PAGESIZE);
        uint64_t ram = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 8 * gib;
        limits = SandboxLimits { 8192, std::max<uint64_t>(ram / 4 * 3, 2 * gib), 16 * gib };
    }
    // The launcher never raises a bound the app already had, so the answer names the lower one.
    limits.processes = lowered(limits.processes, RLIMIT_NPROC);
    if (auto above = inherited_process_bound(); above && limits.processes)
        limits.processes = std::min(limits.processes, *above);
    limits.memory_bytes = lowered(limits.memory_bytes, RLIMIT_DATA);
    limits.file_bytes = lowered(limits.file_bytes, RLIMIT_FSIZE);
    limits.memory_per_command = limits.memory_bytes && memory_bounded_per_command();
    return limits;
}

void override_sandbox_limits(std::optional<SandboxLimits> limits)
{
    std::lock_guard lock(g_mutex);
    g_limits_override = limits;
}

std::optional<SandboxBlock> classify_limit_failure(
    int32_t exit_code, std::string_view stderr_text, SandboxLimits const& limits, bool out_of_memory)
{
    auto has = [&](std::string_view text) { return stderr_text.find(text) != std::string_view::npos; };
    auto size = [](uint64_t bytes) {
        constexpr double mib = 1024.0 * 1024.0;
        auto text = bytes >= (1ULL << 30) ? fmt::format("{:.1f} Gio", static_cast<double>(bytes) / (mib * 1024.0))
                                          : fmt::format("{:.1f} Mio", static_cast<double>(bytes) / mib);
        std::replace(text.begin(), text.end(), '.', ',');
        return text;
    };
    std::string which;
    // A command that went on after a child was stopped ends well: only the signals say so, the
    // shell's line for a child killed by SIGXFSZ and the cgroup's count of kills for its memory.
    bool succeeded = exit_code == 0;
    // 153: killed by SIGXFSZ.
    if (exit_code == 153 || has("File size limit exceeded") || (!succeeded && has("File too large")))
        which = "taille d'un fichier (" + size(limits.file_bytes) + " au plus)";
    else if (!succeeded && has("Resource temporarily unavailable")
        && (has("fork") || has("Errno 11") || has("spawn") || has("thread")))
        which = fmt::format("nombre de processus ({} au plus)", limits.processes);
    else if (succeeded && !out_of_memory)
        return std::nullopt;
    else if (out_of_memory || has("MemoryError") || has("Cannot allocate memory") || has("bad_alloc")
        || has("out of memory"))
        which = "mémoire (" + size(limits.memory_bytes)
            + (limits.memory_per_command ? " au plus par commande)" : " au plus par processus)");
    else
        return std::nullopt;
    return SandboxBlock { SandboxBlockKind::other, "Limite du sandbox atteinte : " + which,
        first_lines_excerpt(stderr_text) };
}

std::string refusal_line(SandboxBlock const& refused)
{
    return "sandbox : " + refused.description + (refused.detail.empty() ? "" : " (" + refused.detail + ")");
}

std::optional<SandboxBlock> classify_seal_failure(int32_t exit_code, std::string_view stderr_text)
{
    if (exit_code == 0)
        return std::nullopt;
    constexpr std::string_view k_refusals[] { "Read-only file system", "Device or resource busy", "Permission denied",
        "Operation not permitted" };
    constexpr std::string_view k_sealed[] { "config", "config.worktree", "hooks", "info/attributes", "commondir" };
    size_t line_start = 0;
    for (int line_count = 0; line_start < stderr_text.size() && line_count < 20; ++line_count) {
        auto end = stderr_text.find('\n', line_start);
        auto line
            = stderr_text.substr(line_start, end == std::string_view::npos ? std::string_view::npos : end - line_start);
        line_start = end == std::string_view::npos ? stderr_text.size() : end + 1;
        bool refused = std::any_of(std::begin(k_refusals), std::end(k_refusals),
            [&](auto r) { return line.find(r) != std::string_view::npos; });
        auto at = line.find(".git/");
        if (!refused || at == std::string_view::npos)
            continue;
        auto stop = line.find_first_of(" :'\"`,", at);
        auto path = line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
        auto inner = path.substr(5);
        // A submodule's or a worktree's own files sit one level further down.
        for (std::string_view nested : { "modules/", "worktrees/" })
            while (inner.starts_with(nested)) {
                auto slash = inner.find('/', nested.size());
                inner = slash == std::string_view::npos ? std::string_view {} : inner.substr(slash + 1);
            }
        for (auto sealed : k_sealed) {
            if (inner == sealed
                || (inner.starts_with(sealed) && inner.size() > sealed.size()
                    && (inner[sealed.size()] == '/' || inner[sealed.size()] == '.')))
                return SandboxBlock { SandboxBlockKind::filesystem_write,
                    "fichier protégé du dépôt : " + std::string(path), first_lines_excerpt(stderr_text) };
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_usable_bwrap(std::vector<std::filesystem::path> const& fixed_places)
{
    auto candidates = fixed_places;
    // Relative PATH entries are skipped: the candidate runs unconfined, from a folder a project can fill.
    if (auto on_path = find_program_on_path("bwrap"))
        candidates.push_back(*on_path);
    for (auto const& bwrap : candidates) {
        if (::access(bwrap.c_str(), X_OK) != 0)
            continue;
        // Run once with every namespace the sandbox asks for; root, or user namespaces, allow it.
        ChildSpec spec;
        spec.program = bwrap.string();
        spec.args = { "--die-with-parent", "--new-session", "--unshare-net", "--unshare-pid", "--unshare-ipc",
            "--cap-drop", "ALL", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--",
            "true" };
        spec.cwd = "/";
        auto child = spawn_child(spec);
        if (!child)
            return std::nullopt;
        auto done = read_child_pipes(*child, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (auto* d = std::get_if<PipesDone>(&done); d && d->exit && *d->exit == 0)
            return bwrap;
        return std::nullopt;
    }
    return std::nullopt;
}

SandboxCapabilities sandbox_capabilities()
{
    static SandboxCapabilities const probed = probe();
    std::lock_guard lock(g_mutex);
    return g_override.value_or(probed);
}

void override_sandbox_capabilities(std::optional<SandboxCapabilities> caps)
{
    std::lock_guard lock(g_mutex);
    g_override = std::move(caps);
}

void set_sandbox_launcher_path(std::filesystem::path path)
{
    std::lock_guard lock(g_mutex);
    g_launcher = std::move(path);
}

void set_sandbox_app_folders(std::vector<std::filesystem::path> folders)
{
    std::lock_guard lock(g_mutex);
    g_app_folders = std::move(folders);
}

std::vector<std::filesystem::path> data_folders_of_every_build(std::filesystem::path const& data)
{
    std::vector<std::filesystem::path> out { data };
    std::string base = data.filename().string();
    for (std::string_view suffix : { ".dev", ".bridge" })
        if (base.size() > suffix.size() && base.ends_with(suffix))
            base.resize(base.size() - suffix.size());
    if (auto slot = base.rfind(".slot-"); slot != std::string::npos && slot > 0)
        base.resize(slot);
    if (base.empty())
        return out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        bool same_app = name == base || (name.starts_with(base + ".") && (name == base + ".dev" || name == base + ".bridge" || name.starts_with(base + ".slot-")));
        if (same_app && it->path() != data)
            out.push_back(it->path());
    }
    return out;
}

std::vector<std::filesystem::path> sandbox_install_folders()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_install_override)
            return *g_install_override;
    }
    auto out = shipped_folders();
    if (auto scripts = timing::real_helper_places().source_tree)
        out.push_back(*scripts);
    // The speech helper runs unconfined: the folder of its name and that of the file the name
    // leads to, wherever they lie.
    std::error_code ec;
    if (auto helper = locate_stt_helper({ std::filesystem::read_symlink("/proc/self/exe", ec) })) {
        auto folders = stt_helper_kept_folders(*helper);
        out.insert(out.end(), folders.begin(), folders.end());
    }
    return out;
}

void override_sandbox_install_folders(std::optional<std::vector<std::filesystem::path>> folders)
{
    std::lock_guard lock(g_mutex);
    g_install_override = std::move(folders);
}

std::optional<std::filesystem::path> sandbox_launcher_path()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_launcher)
            return g_launcher;
    }
    auto found = shipped_file_path("zv-sandbox");
    if (found && ::access(found->c_str(), X_OK) == 0)
        return found;
    return std::nullopt;
}

namespace {

    // What only root may read on the system: a confined root keeps its uid, which owns these.
    // Root's own home is hidden whole unless it is the home, whose secrets the table covers.
    std::vector<std::filesystem::path> root_secret_paths(std::optional<std::filesystem::path> const& home)
    {
        std::vector<std::filesystem::path> out;
        if (::geteuid() != 0)
            return out;
        auto add = [&](std::filesystem::path const& path) {
            struct stat st { };
            if (::lstat(path.c_str(), &st) == 0)
                out.push_back(canonical_or_self(path));
        };
        for (char const* path : { "/etc/shadow", "/etc/shadow-", "/etc/gshadow", "/etc/gshadow-", "/etc/ssl/private" })
            add(path);
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator("/etc", ec))
            if (entry.path().filename().string().starts_with("sudoers"))
                add(entry.path());
        for (auto const& entry : std::filesystem::directory_iterator("/etc/ssh", ec))
            if (auto name = entry.path().filename().string(); name.starts_with("ssh_host_") && name.ends_with("_key"))
                add(entry.path());
        auto root_home = canonical_or_self("/root");
        if (!home || (!is_within_folder(*home, root_home) && !is_within_folder(root_home, *home)))
            add(root_home);
        return out;
    }

} // namespace

std::vector<std::filesystem::path> sandbox_hidden_paths()
{
    std::vector<std::filesystem::path> out;
    auto home = find_home_dir();
    if (home) {
        for (auto const& secret : fs_permissions::secret_location_paths(*home))
            out.push_back(canonical_or_self(secret));
        home = canonical_or_self(*home);
    }
    for (auto& secret : root_secret_paths(home))
        out.push_back(std::move(secret));
    {
        std::lock_guard lock(g_mutex);
        for (auto const& folder : g_app_folders)
            out.push_back(canonical_or_self(folder));
    }
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        out.push_back(canonical_or_self(runtime));
    return out;
}

RepositorySeal seal_git_repository(std::filesystem::path const& project)
{
    RepositorySeal seal;
    seal_repository(canonical_or_self(project) / ".git", seal, 0);
    return seal;
}

std::vector<std::filesystem::path> git_worktrees_of(std::filesystem::path const& project)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    auto root = canonical_or_self(project);
    auto admin = root / ".git" / "worktrees";
    if (!std::filesystem::is_directory(admin, ec))
        return out;
    for (auto const& entry : std::filesystem::directory_iterator(admin, ec)) {
        std::ifstream in(entry.path() / "gitdir");
        std::string line;
        if (!std::getline(in, line) || line.empty())
            continue;
        auto dot_git = std::filesystem::path(line);
        if (dot_git.is_relative())
            dot_git = entry.path() / dot_git;
        auto tree = std::filesystem::canonical(dot_git.parent_path(), ec);
        if (ec || !std::filesystem::is_directory(tree, ec))
            continue;
        if (points_back(tree, entry.path()) && acceptable_worktree(tree, root))
            out.push_back(tree);
    }
    return out;
}

std::optional<std::string> sandbox_warning(SandboxCapabilities const& caps)
{
    bool landlock = caps.landlock_abi > 0;
    if (!caps.bwrap && !landlock)
        return fmt::format("sandbox indisponible : ni bubblewrap utilisable (espaces de noms) ni Landlock sur ce "
                           "noyau{}, les commandes s'exécutent sans confinement (sandbox_used false) : écritures, "
                           "lectures, réseau et signaux libres",
            caps.seccomp ? " ; seccomp seul ne confine ni les écritures, ni les lectures, ni les signaux" : "");
    if (caps.bwrap && landlock && caps.seccomp)
        return std::nullopt;
    std::string text = "sandbox partiel sur ce noyau :";
    if (!caps.bwrap) {
        text += " pas d'espaces de noms (bubblewrap inutilisable) : ";
        if (!caps.seal_guard || !landlock)
            text += ".git/config, crochets et attributs du projet modifiables, ";
        text += "processus de l'utilisateur visibles, /dev/shm fermé (pas de sémaphores nommés), ";
        text += ::geteuid() == 0 ? "chmod, dates données et attributs étendus refusés partout, projet compris ;"
                                 : "chmod, dates et attributs étendus des fichiers de l'utilisateur permis hors projet ;";
    }
    if (!landlock)
        text += " pas de Landlock (écritures et lectures confinées par bubblewrap seul) ;";
    if (!caps.seccomp && caps.bwrap)
        text += " pas de seccomp (réseau confiné par les espaces de noms et Landlock seuls ; io_uring, trousseaux de "
                "clés du noyau et espaces de noms utilisateur imbriqués permis) ;";
    // Landlock alone knows TCP only (from its version 4) and scopes abstract sockets from its version 6.
    if (!caps.seccomp && !caps.bwrap)
        text += fmt::format(" pas de seccomp : réseau non confiné hors TCP{} : UDP, MPTCP, sockets unix (chemins{}), "
                            "netlink et sockets bruts se connectent ; io_uring, trousseaux de clés du noyau et espaces "
                            "de noms utilisateur imbriqués permis ;",
            caps.landlock_abi >= 4 ? "" : " (ni TCP : Landlock trop ancien)",
            caps.landlock_abi >= 6 ? "" : " et abstraits");
    text.pop_back();
    return text;
}

Result<std::optional<SandboxPlan>> plan_sandbox(
    std::optional<std::filesystem::path> const& project, std::vector<std::filesystem::path> const& capture_files)
{
    // Loaded before the first command the model chooses, which might otherwise reach its folder
    // first; not at start, which stays light.
    preload_pdf_module();
    auto caps = sandbox_capabilities();
    if (!caps.bwrap && caps.landlock_abi == 0) {
        if (!g_warned_unconfined.exchange(true))
            spdlog::warn("[tools] {}", *sandbox_warning(caps));
        return std::optional<SandboxPlan> {};
    }
    auto launcher = sandbox_launcher_path();
    if (!launcher)
        return make_error("sandbox : lanceur zv-sandbox introuvable");

    SandboxPlan plan;
    std::optional<std::filesystem::path> project_root;
    // Held by the command's temporary folder from its making on, the stand-in first.
    std::vector<std::shared_ptr<void>> placeholders;
    std::optional<NestedRepositories> nested;
    plan.launcher = *launcher;
    plan.bwrap = caps.bwrap;
    plan.landlock = caps.landlock_abi > 0;
    plan.seccomp = caps.seccomp;
    plan.seal_guard = caps.seal_guard && caps.seccomp;
    plan.limits = sandbox_limits();
    if (auto warning = sandbox_warning(caps); warning && !g_warned_partial.exchange(true))
        spdlog::warn("[tools] {}", *warning);

    plan.hidden = sandbox_hidden_paths();
    if (project) {
        auto root = canonical_or_self(*project);
        // The home holds start-up files without end (aliases, autostart, user services, ~/bin):
        // no list of them could be kept read-only, so the home is no confined project.
        if (auto home = find_home_dir(); home && is_within_folder(canonical_or_self(*home), root))
            return make_error("sandbox : le dossier personnel, ou un dossier qui le contient, ne peut pas être le "
                              "projet d'une commande confinée (" + root.string() + ") : ouvrez le dossier du projet lui-même");
        // The launcher grants a writable folder even inside a hidden one (where the temporary
        // folders lie in a desktop session): a project there would open a secret location.
        for (auto const& secret : plan.hidden)
            if (is_within_folder(root, secret))
                return make_error("sandbox : le projet se trouve dans un emplacement protégé : " + secret.string());
        plan.writable_dirs.push_back(root);
        for (auto& tree : git_worktrees_of(root))
            plan.writable_dirs.push_back(tree);
        nested = NestedRepositories::watch(plan.writable_dirs);
        // Before the seal is listed, so that it holds the stand-in as well.
        if (plan.bwrap)
            if (auto held = hold_commondir_seal(root / ".git"))
                placeholders.push_back(std::move(held));
        auto seal = seal_git_repository(root);
        // The submodules' repositories outside .git (its modules are sealed with it).
        for (auto const& repository : nested->repositories())
            if (!is_within_folder(repository, root / ".git"))
                seal_repository(repository, seal, 1);
        plan.sealed = std::move(seal.paths);
        std::move(seal.placeholders.begin(), seal.placeholders.end(), std::back_inserter(placeholders));
        project_root = root;
        // A repository folder of its own mount cannot be moved aside and replaced by one whose
        // configuration is not sealed.
        if (!plan.sealed.empty())
            plan.writable_dirs.push_back(root / ".git");
    }
    // Other commands' temporary folders and captures lie beside this one's, other runs' beside
    // this run's folder.
    auto own_run = canonical_or_self(TRY(run_folder()));
    plan.hidden.push_back(own_run);
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator(own_run.parent_path(), ec))
        if (entry.path().filename().string().starts_with("zv-run-") && entry.path() != own_run)
            plan.hidden.push_back(entry.path());
    plan.tmp = TRY(make_command_tmp());
    for (auto& held : placeholders)
        plan.tmp->hold(std::move(held));
    plan.writable_dirs.push_back(plan.tmp->path());
    auto cgroups = make_command_cgroups(plan.limits.processes, plan.limits.memory_bytes);
    plan.limits.memory_per_command = cgroups.memory;
    plan.tmp->own_cgroups(std::move(cgroups.folders));
    if (project_root)
        plan.tmp->watch_repository(*project_root);
    if (nested)
        plan.tmp->watch_nested(std::move(*nested));
    // Without the mount layer the guard holds the seal, and says what it refused.
    if (!plan.bwrap && plan.seal_guard && !plan.sealed.empty())
        TRY(plan.tmp->make_refusal_record());
    plan.writable_files = capture_files;
    plan.kept = kept_paths();
    for (auto const& root : fs_permissions::configuration_roots(find_home_dir()))
        plan.unlisted.push_back(canonical_or_self(root));
    return std::optional<SandboxPlan> { std::move(plan) };
}

std::vector<std::string> sandbox_launcher_args(
    SandboxPlan const& plan, std::string const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> out;
    auto add = [&](char const* flag, std::vector<std::filesystem::path> const& paths) {
        for (auto const& p : paths)
            out.insert(out.end(), { flag, p.string() });
    };
    add("--write", plan.writable_dirs);
    add("--write-file", plan.writable_files);
    add("--read-file", plan.readable_files);
    add("--hide", plan.hidden);
    add("--keep", plan.kept);
    add("--seal", plan.sealed);
    add("--unlist", plan.unlisted);
    if (plan.tmp)
        add("--cgroup", plan.tmp->cgroups());
    if (plan.tmp && plan.tmp->refusal_record())
        out.insert(out.end(), { "--record", plan.tmp->refusal_record()->string() });
    for (auto [flag, value] : { std::pair { "--limit-processes", plan.limits.processes },
             std::pair { "--limit-memory", plan.limits.memory_bytes }, std::pair { "--limit-file-size", plan.limits.file_bytes } })
        if (value)
            out.insert(out.end(), { flag, std::to_string(value) });
    if (plan.bwrap)
        out.insert(out.end(), { "--bwrap", plan.bwrap->string() });
    else
        out.insert(out.end(), { "--without", "bwrap" });
    if (!plan.landlock)
        out.insert(out.end(), { "--without", "landlock" });
    if (!plan.seccomp)
        out.insert(out.end(), { "--without", "seccomp" });
    if (!plan.seal_guard)
        out.insert(out.end(), { "--without", "guard" });
    out.push_back("--");
    out.push_back(program);
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

std::vector<std::string> sandbox_scrubbed_variables()
{
    std::vector<std::string> names { "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "SSH_AUTH_SOCK",
        "SSH_AGENT_PID", "GPG_AGENT_INFO", "GNOME_KEYRING_CONTROL", "GNOME_KEYRING_PID", "DISPLAY", "WAYLAND_DISPLAY",
        "WAYLAND_SOCKET", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_COOKIE", "SESSION_MANAGER", "PULSE_SERVER",
        "PULSE_COOKIE", "PIPEWIRE_REMOTE", "KRB5CCNAME", "DOCKER_HOST", "ICEAUTHORITY" };
    // Whatever else points into the runtime folder names one of the user's service sockets.
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string_view::npos && entry.substr(eq + 1).find(runtime) != std::string_view::npos)
                names.emplace_back(entry.substr(0, eq));
        }
    }
    return names;
}

} // namespace zv::tools
